/*
 * Turns the resolution and supersampling texts into numbers and finds the label for a line count.
 * One preset table serves both directions: parsing walks it by word before trying a plain number,
 * and the label lookup walks it by line count. Rejected text yields false or 0, never a clamped
 * value.
 */
#include "app/startup/resolution_presets.h"

const ResolutionPreset RESOLUTION_PRESETS[RESOLUTION_PRESET_COUNT] = {
    {"native", "Native", 1}, {"720p", "720p", 720}, {"1080p", "1080p", 1080}, {"1440p", "1440p", 1440},
    {"4k", "4K", 2160},      {"5k", "5K", 2880},    {"8k", "8K", 4320},       {"display", "Match display", -1},
};

namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

unsigned char ascii_lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// Only `text` is lowered, so `word` must already be lower case, as the preset words are.
bool equals_ignoring_case(const char* text, const char* word) {
  for (; *text != '\0' && *word != '\0'; ++text, ++word) {
    if (ascii_lower(static_cast<unsigned char>(*text)) != static_cast<unsigned char>(*word)) return false;
  }
  return *text == '\0' && *word == '\0';
}

}  // namespace

bool parse_resolution_target(const char* text, int32_t& out) {
  if (text == nullptr || text[0] == '\0') return false;
  for (const ResolutionPreset& p : RESOLUTION_PRESETS) {
    if (equals_ignoring_case(text, p.word)) {
      out = p.lines;
      return true;
    }
  }
  int32_t value = 0;
  const char* p = text;
  while (is_digit(static_cast<unsigned char>(*p)) && value < 8641) value = value * 10 + (*p++ - '0');
  // The loop stops once the value passes 8640, so long digit strings cannot overflow: "86400"
  // stops at 86400 and is refused. Trailing characters are refused too, and 1 is left to the
  // native preset.
  if (p == text || *p != '\0' || value >= 8641 || value < 2) return false;
  out = value;
  return true;
}

int32_t parse_supersample(const char* text) {
  if (text == nullptr || !is_digit(static_cast<unsigned char>(text[0]))) return 0;
  const char* p = text;
  int32_t whole = 0;
  while (is_digit(static_cast<unsigned char>(*p))) {
    whole = whole * 10 + (*p++ - '0');
    if (whole > 100) return 0;
  }
  int32_t fraction = 0;
  if (*p == '.') {
    ++p;
    int digits = 0;
    for (; is_digit(static_cast<unsigned char>(*p)); ++p) {
      if (digits < 3) {
        fraction = fraction * 10 + (*p - '0');
        ++digits;
      }
    }
    // Pads to thousandths: "1.5x" reads 5, becomes 500 and gives 1500, while "1.2345" keeps 234
    // and gives 1234.
    for (; digits < 3; ++digits) fraction *= 10;
  }
  if (*p == 'x' || *p == 'X') ++p;
  if (*p != '\0') return 0;
  const int32_t result = whole * 1000 + fraction;
  return result < 1000 || result > 4000 ? 0 : result;
}

const char* resolution_preset_label(int32_t lines) {
  for (const ResolutionPreset& p : RESOLUTION_PRESETS) {
    if (p.lines == lines) return p.label;
  }
  return nullptr;
}
