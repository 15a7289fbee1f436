// Value rules shared by the configuration readers.
#include "config/config_values.h"

namespace {

// Turns TOML values into the numbers, strings and flags that the configuration readers store.
// Reads by key go through config_at, so a missing key or a wrong type raises the TOML library's
// own exception, while a broken value rule raises ConfigError. Hex numbers arrive as strings and
// pass through hex_text_to_u32, which hands back a reason instead of throwing; config_hex_field
// adds the field's label to it. No state is kept between calls.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

toml::value config_parse_toml_file(const std::string& path, const TomlGuardLimits& limits) {
  TomlFileResult parsed = toml_file_parse(path, limits);
  switch (parsed.failure) {
    case TomlFileFailure::None:
      break;
    case TomlFileFailure::Read:
      // An oversized file also arrives as a read failure, but it did open, so it is let through to
      // the message that names the limit problem.
      if (parsed.read_failure != FileReadFailure::TooLarge) config_fail("toml::parse: file open error -> {}", path);
      throw ConfigError(toml_file_message(parsed, path));
    case TomlFileFailure::Guard:
      throw ConfigError(toml_file_message(parsed, path));
    case TomlFileFailure::Syntax:
      config_fail("TOML syntax error in {}: {}", path, config_library_text(parsed.message));
  }
  // The move is spelled out because a member of a local is not moved implicitly on return; without
  // it the whole document would be copied.
  return std::move(parsed.root);
}

bool hex_text_to_u32(std::string_view text, uint32_t& out, std::string& why) {
  size_t i = 0;
  while (i < text.size() && is_c_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // "0x" counts as a prefix only when a digit follows; otherwise its "0" is the number.
  if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      hex_digit(text[i + 2]) >= 0) {
    i += 2;
  }
  uint64_t value = 0;
  bool any = false;
  bool overflow = false;
  for (; i < text.size(); ++i) {
    const int d = hex_digit(text[i]);
    // Text after the digits is ignored rather than refused: "1F zz" gives 0x1F.
    if (d < 0) break;
    any = true;
    // The value is at most 0xFFFFFFFF before this step, so times 16 plus 15 fits in 64 bits and
    // the test below sees the true result. "100000000" reaches 0x100000000 at its ninth digit and
    // is marked as overflow.
    value = value * 16 + static_cast<uint64_t>(d);
    if (value > 0xFFFFFFFFull) {
      overflow = true;
      value = 0xFFFFFFFFull;  // saturate; keep scanning like the C conversion does
    }
  }
  if (!any) {
    why = "no hex digits";
    return false;
  }
  if (overflow) {
    why = "value out of range";
    return false;
  }
  const auto v = static_cast<uint32_t>(value);
  // A minus sign negates modulo 2^32, so "-1" gives 0xFFFFFFFF. Failures return earlier and leave
  // `out` as it was.
  out = negative ? static_cast<uint32_t>(0u - v) : v;
  return true;
}

uint32_t config_hex_field(const toml::value& value, const std::string& label) {
  // as_string raises a type error for an unquoted number, so 0x80010000 must be written in quotes.
  const std::string& text = value.as_string().str;
  uint32_t out = 0;
  std::string why;
  if (!hex_text_to_u32(text, out, why)) {
    config_fail("config field '{}': expected hex string, got '{}' ({})", label, text, why);
  }
  return out;
}

std::vector<uint32_t> config_hex_list(const toml::value& value, const std::string& label) {
  const toml::array& items = value.as_array();
  std::vector<uint32_t> out;
  out.reserve(items.size());
  for (const toml::value& item : items) {
    out.push_back(config_hex_field(item, label));
  }
  return out;
}

bool config_has(const toml::value& table, const char* key) { return table.contains(key); }

const toml::value& config_at(const toml::value& table, const char* key) { return toml::find(table, key); }

std::string config_string(const toml::value& table, const char* key) { return config_at(table, key).as_string().str; }

int64_t config_int(const toml::value& table, const char* key) {
  return config_at(table, key).cast<toml::value_t::integer>();
}

int32_t config_int32(const toml::value& table, const char* key) {
  // Keeps the low 32 bits without a range check: 4294967295 becomes -1. Callers test the range of
  // the result themselves.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(config_int(table, key))));
}

bool config_bool(const toml::value& table, const char* key) {
  return config_at(table, key).cast<toml::value_t::boolean>();
}

const toml::array& config_array(const toml::value& table, const char* key) { return config_at(table, key).as_array(); }

double toml_float(const toml::value& table, const char* key) {
  const toml::value& v = config_at(table, key);
  if (v.is_integer()) {
    // Lets a whole number such as 60 stand for 60.0. The type was tested just above, so the
    // unchecked accessor is enough.
    return static_cast<double>(v.as_integer(std::nothrow));
  }
  return v.as_floating();
}

void config_read_bool(const toml::value& table, const char* key, bool& out) {
  if (config_has(table, key)) {
    out = config_bool(table, key);
  }
}

// The result tells an absent key, which leaves `out` alone, from a key present with an empty
// string.
bool config_read_string(const toml::value& table, const char* key, std::string& out) {
  if (!config_has(table, key)) {
    return false;
  }
  out = config_string(table, key);
  return true;
}

std::string config_lower(std::string text) {
  for (char& c : text) {
    // Compares plain ASCII ranges, so the result does not hang on the locale and the bytes of
    // multi-byte characters pass unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string config_library_text(const std::exception& e) { return config_library_text(std::string(e.what())); }

std::string config_library_text(std::string text) {
  static constexpr std::string_view kBanner = "[error] ";
  // Text shorter than the banner simply compares unequal, so no length test is needed first.
  if (text.compare(0, kBanner.size(), kBanner) == 0) {
    text.erase(0, kBanner.size());
  }
  return text;
}
