/*
 * Turns the holders' names into one phrase: it drops empty and repeated names while keeping
 * first-seen order, names at most three, counts the rest and joins them with commas and a final
 * "and".
 */
#include "holder_words.hpp"

#include <algorithm>

namespace cart::installer {

std::string holders_in_words(const std::vector<std::string>& names, std::string_view product) {
  std::vector<std::string> distinct;
  for (const auto& name : names) {
    if (!name.empty() && std::ranges::find(distinct, name) == distinct.end()) distinct.push_back(name);
  }
  if (distinct.empty()) return "that program (or " + std::string(product) + ")";
  constexpr std::size_t kNamed = 3;
  // With five distinct names, more = 2, so "2 other programs" follows the three kept names: "A, B,
  // C and 2 other programs".
  const std::size_t more = distinct.size() > kNamed ? distinct.size() - kNamed : 0;
  distinct.resize(std::min(distinct.size(), kNamed));
  if (more > 0) distinct.push_back(std::to_string(more) + (more == 1 ? " other program" : " other programs"));
  std::string words = distinct.front();
  for (std::size_t i = 1; i < distinct.size(); ++i) words += (i + 1 == distinct.size() ? " and " : ", ") + distinct[i];
  return words;
}

}  // namespace cart::installer
