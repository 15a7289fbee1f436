// Parameterised test names from a table row's `what` text: every character that is not a letter or a digit
// becomes '_', as GoogleTest requires.
#pragma once

#include <cctype>
#include <string>

#include <gtest/gtest.h>

template <class P>
std::string case_name(const testing::TestParamInfo<P>& info) {
  std::string s = info.param.what;
  for (char& c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return s;
}
