/*
 * Proposes an unused cue number by counting up the last run of digits in the given one, keeping
 * the text around it, or by appending a counter when there are no digits.
 */
#include "document/cue_numbers.h"

#include <algorithm>
#include <cctype>

namespace tf {

namespace {

// The cast matters because std::isdigit is undefined for negative values, which a non-ASCII byte
// can give.
bool isDigit(char ch) { return std::isdigit(static_cast<unsigned char>(ch)) != 0; }

// `digits` plus one as decimal text, at least `width` wide.
std::string increment(std::string digits) {
  int i = static_cast<int>(digits.size()) - 1;
  while (i >= 0 && digits[i] == '9') digits[i--] = '0';
  // Only an all-nines run gets here: "99" has become "00" and grows to "100", while "09" becomes
  // "10" at its old width.
  if (i < 0) {
    digits.insert(digits.begin(), '1');
  } else {
    digits[i] += 1;
  }
  return digits;
}

}  // namespace

std::string nextFreeCueNumber(const std::string& number, const std::vector<std::string>& taken) {
  if (number.empty()) return number;
  const auto used = [&](const std::string& n) {
    return std::find(taken.begin(), taken.end(), n) != taken.end();
  };
  const auto lastDigit = std::find_if(number.rbegin(), number.rend(), isDigit);
  if (lastDigit == number.rend()) {
    for (int k = 2;; ++k) {
      std::string candidate = number + " " + std::to_string(k);
      if (!used(candidate)) return candidate;
    }
  }
  // For "2M14a" end is 4 and begin stops at 2, so "14" is counted and "2M15a" is tried first.
  const size_t end = number.size() - static_cast<size_t>(lastDigit - number.rbegin());
  size_t begin = end;
  while (begin > 0 && isDigit(number[begin - 1])) --begin;
  const std::string head = number.substr(0, begin);
  const std::string tail = number.substr(end);
  std::string digits = number.substr(begin, end - begin);
  // Every step gives a new text, so at most taken.size() + 1 steps are needed.
  for (;;) {
    digits = increment(digits);
    std::string candidate = head + digits + tail;
    if (!used(candidate)) return candidate;
  }
}

}  // namespace tf
