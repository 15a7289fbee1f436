// One field list serves both directions of a device's state blob: the same function either writes each
// field in order (little-endian, fixed sizes) or reads it back, so save and load cannot drift apart.
//
//   template <class F> bool dma_fields(F& f, DmaState& s) {
//     f.u32(s.control); f.bytes(s.buf, sizeof s.buf); ...; return f.ok();
//   }
//
// A load first runs the list over a scratch copy (StateReader validates sizes and ranges as it goes), and
// only when the whole blob is good copies the scratch into the live device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

struct StateWriter {
  uint8_t* out;       // may be null: then only `size` is counted
  size_t capacity;
  size_t size = 0;
  bool overflow = false;

  StateWriter(uint8_t* buffer, size_t cap) : out(buffer), capacity(cap) {}
  static constexpr bool reading = false;

  void raw(const void* p, size_t n) {
    if (out && size + n <= capacity) std::memcpy(out + size, p, n);
    else if (out) overflow = true;
    size += n;
  }
  template <class T> void le(T v) {
    uint8_t b[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
    raw(b, sizeof(T));
  }
  void u8(uint8_t& v) { le(v); }
  void u16(uint16_t& v) { le(v); }
  void u32(uint32_t& v) { le(v); }
  void u64(uint64_t& v) { le(v); }
  void i16(int16_t& v) { le(static_cast<uint16_t>(v)); }
  void i32(int32_t& v) { le(static_cast<uint32_t>(v)); }
  void i64(int64_t& v) { le(static_cast<uint64_t>(v)); }
  void boolean(bool& v) { uint8_t b = v ? 1 : 0; le(b); }
  void bytes(void* p, size_t n) { raw(p, n); }
  // Range checks are the reader's business; the writer only records the value.
  void u32_max(uint32_t& v, uint32_t) { u32(v); }
  void u8_max(uint8_t& v, uint8_t) { u8(v); }
  void fail(const char*) {}
  bool ok() const { return !overflow; }
};

struct StateReader {
  const uint8_t* in;
  size_t size;
  size_t pos = 0;
  bool bad = false;
  std::string error;

  StateReader(const uint8_t* data, size_t n) : in(data), size(n) {}
  static constexpr bool reading = true;

  void fail(const char* why) {
    if (!bad) {
      bad = true;
      error = why;
    }
  }
  bool take(void* p, size_t n) {
    if (bad) return false;
    if (n > size - pos) {
      fail("state blob is truncated");
      return false;
    }
    std::memcpy(p, in + pos, n);
    pos += n;
    return true;
  }
  template <class T> void le(T& v) {
    uint8_t b[sizeof(T)] = {};
    if (!take(b, sizeof(T))) return;
    uint64_t x = 0;
    for (size_t i = 0; i < sizeof(T); ++i) x |= static_cast<uint64_t>(b[i]) << (8 * i);
    v = static_cast<T>(x);
  }
  void u8(uint8_t& v) { le(v); }
  void u16(uint16_t& v) { le(v); }
  void u32(uint32_t& v) { le(v); }
  void u64(uint64_t& v) { le(v); }
  void i16(int16_t& v) { uint16_t x = 0; le(x); v = static_cast<int16_t>(x); }
  void i32(int32_t& v) { uint32_t x = 0; le(x); v = static_cast<int32_t>(x); }
  void i64(int64_t& v) { uint64_t x = 0; le(x); v = static_cast<int64_t>(x); }
  void boolean(bool& v) {
    uint8_t b = 0;
    le(b);
    if (b > 1) fail("state blob holds a flag that is neither 0 nor 1");
    v = b != 0;
  }
  void bytes(void* p, size_t n) { take(p, n); }
  // Fields that later index memory or divide are checked as they are read.
  void u32_max(uint32_t& v, uint32_t max) { u32(v); if (v > max) fail("state blob holds a value out of range"); }
  void u8_max(uint8_t& v, uint8_t max) { u8(v); if (v > max) fail("state blob holds a value out of range"); }
  // A whole blob must be consumed: trailing bytes mean another layout.
  bool finish() {
    if (!bad && pos != size) fail("state blob has the wrong size");
    return !bad;
  }
  bool ok() const { return !bad; }
};
