// Our DEFLATE decoder against zlib's raw inflate. The first two bytes choose the expected size: when the high
// bit of the first is set, the size zlib itself produces adjusted by -1, 0 or +1; otherwise the 15-bit number
// they hold. Both must give the same verdict, and the same bytes on success, except where the two decoders
// differ on purpose (incomplete codes, more than 286 literal/length or 30 distance lengths, a distance code
// with no lengths at all); those inputs are recognised and skipped.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mods/mod_inflate.h"

using namespace CorvalineV4;

namespace {

constexpr size_t kMaxOutput = 1u << 16;

struct ZlibResult {
  bool ended = false;  // Z_STREAM_END reached
  size_t produced = 0;
  const char* message = nullptr;
  std::vector<uint8_t> bytes;
};

ZlibResult zlib_inflate(const uint8_t* data, size_t size, size_t cap) {
  ZlibResult r;
  r.bytes.resize(cap ? cap : 1);
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) std::abort();
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = uInt(size);
  z.next_out = r.bytes.data();
  z.avail_out = uInt(cap);
  const int rc = inflate(&z, Z_FINISH);
  r.ended = rc == Z_STREAM_END;
  r.produced = z.total_out;
  r.message = z.msg;
  inflateEnd(&z);
  r.bytes.resize(r.produced);
  return r;
}

bool zlib_departure(const char* message) {
  if (!message) return false;
  static const char* const kinds[] = {"too many length or distance symbols", "invalid code lengths set",
                                      "invalid literal/lengths set", "invalid distances set"};
  for (const char* k : kinds)
    if (std::strcmp(message, k) == 0) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t* stream = data + 2;
  const size_t stream_size = size - 2;
  size_t expected = size_t(data[0] & 0x7F) << 8 | data[1];
  if (data[0] & 0x80) {
    const ZlibResult natural = zlib_inflate(stream, stream_size, kMaxOutput);
    const int adjust = int(data[1] % 3) - 1;
    if (natural.ended && !(natural.produced == 0 && adjust < 0)) expected = natural.produced + size_t(adjust);
  }
  const ZlibResult z = zlib_inflate(stream, stream_size, expected + 1);
  const bool zlib_ok = z.ended && z.produced == expected;

  std::vector<uint8_t> out(expected);  // exactly the expected size: the sanitizer sees any write past it
  const InflateStatus ours = mod_inflate_into(stream, stream_size, out.data(), expected);
  const bool ours_ok = ours == InflateStatus::Ok;

  if (ours_ok != zlib_ok) {
    if (ours == InflateStatus::EmptyDistanceCode) return 0;
    if (!zlib_ok && zlib_departure(z.message)) return 0;
    std::fprintf(stderr, "verdicts differ: ours %d, zlib %s (%s), expected %zu, zlib made %zu\n", int(ours),
                 zlib_ok ? "ok" : "failed", z.message ? z.message : "-", expected, z.produced);
    std::abort();
  }
  if (ours_ok && expected && std::memcmp(out.data(), z.bytes.data(), expected) != 0) {
    std::fprintf(stderr, "bytes differ for %zu bytes\n", expected);
    std::abort();
  }
  // The vector form agrees with the plain one.
  std::vector<uint8_t> again;
  if (mod_inflate(stream, stream_size, expected, again) != ours_ok) std::abort();
  if (ours_ok && again != out) std::abort();
  return 0;
}
