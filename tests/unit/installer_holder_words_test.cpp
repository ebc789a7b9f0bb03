// The names the Restart Manager gives for the programs that hold a file, in the words of Setup's
// question "Close <words>, then choose Retry." (installer/plugin/holder_words.cpp).
#include "holder_words.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(InstallerHolderWords, NamesWhoHoldsTheFile) {
  struct Case {
    std::vector<std::string> names;
    std::string words;
  };
  const Case cases[] = {
      {{}, "that program (or CartTorvanel)"},
      {{"", ""}, "that program (or CartTorvanel)"},
      {{"Acme Viewer"}, "Acme Viewer"},
      {{"Acme Viewer", "Acme Viewer"}, "Acme Viewer"},
      {{"Acme Viewer", "Scan Guard"}, "Acme Viewer and Scan Guard"},
      {{"Acme Viewer", "", "Scan Guard", "CartTorvanel"}, "Acme Viewer, Scan Guard and CartTorvanel"},
      {{"A", "B", "C", "D"}, "A, B, C and 1 other program"},
      {{"A", "B", "C", "D", "E", "D"}, "A, B, C and 2 other programs"},
      {{"Bildbetrachter für Fotos"}, "Bildbetrachter für Fotos"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cart::installer::holders_in_words(c.names, "CartTorvanel"), c.words);
  }
}

}  // namespace
