// The words that name the programs holding one of CartTorvanel's files, for Setup's question
// "Close <words>, then choose Retry." Portable: the plug-in asks Windows' Restart Manager for the
// names, unit tests table them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cart::installer {

// "Acme Viewer", "Acme Viewer and Scan Guard", "A, B and C", at most three names and then how many
// more; duplicates and empty names are dropped. When Windows named nobody: today's fallback,
// "that program (or <product>)".
std::string holders_in_words(const std::vector<std::string>& names, std::string_view product);

}  // namespace cart::installer
