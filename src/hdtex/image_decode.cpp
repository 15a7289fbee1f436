/*
 * Recognises an encoded image by its leading bytes, reads its dimensions through the matching
 * library and turns it into RGBA pixels. texture_image_probe makes all the checks, and both the
 * info and the decode function go through it, so they accept the same headers. Decoding works in a
 * local buffer and hands it to the caller as the last step. Failures come back as false with a
 * reason in the message, including a failed allocation of the pixel buffer.
 */
#include "hdtex/image_decode.h"

#include <stb_image.h>
#include <webp/decode.h>

#include <cstring>
#include <new>

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Returns false so that a check can set its reason and leave in one statement.
bool fail(std::string& message, const char* text) {
  message = text;
  return false;
}

}  // namespace

bool texture_image_probe(const uint8_t* data, size_t size, uint64_t budget, TextureImageInfo& info,
                         std::string& message) {
  message.clear();
  if (data == nullptr || size == 0) return fail(message, "texture image is empty");
  if (size > TEXTURE_IMAGE_MAX_ENCODED) return fail(message, "texture image exceeds 64 MiB encoded limit");
  // stb takes an int length: the 64 MiB cap above keeps every size inside it.
  const int length = static_cast<int>(size);
  int32_t format = 0;
  uint64_t width = 0, height = 0;
  // The length is tested before the bytes are compared, here and in the branches below, so short
  // input is never read past its end.
  if (size >= 8 && std::memcmp(data, kPngSignature, 8) == 0) {
    format = TEXTURE_IMAGE_PNG;
    int w = 0, h = 0, channels = 0;
    if (stbi_info_from_memory(data, length, &w, &h, &channels) == 0) {
      return fail(message, "malformed PNG texture image header");
    }
    width = static_cast<uint32_t>(w);
    height = static_cast<uint32_t>(h);
  } else if (size < 2) {
    return fail(message, "texture image must be PNG, JPEG, or WebP");
  } else if (data[0] == 0xFF && data[1] == 0xD8) {
    format = TEXTURE_IMAGE_JPEG;
    int w = 0, h = 0, channels = 0;
    if (stbi_info_from_memory(data, length, &w, &h, &channels) == 0) {
      return fail(message, "malformed JPEG texture image header");
    }
    width = static_cast<uint32_t>(w);
    height = static_cast<uint32_t>(h);
  } else if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0) {
    format = TEXTURE_IMAGE_WEBP;
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK) {
      return fail(message, "malformed WebP texture image header");
    }
    // The decoder used below produces one still picture, so an animation is turned away while only
    // its header has been read.
    if (features.has_animation) return fail(message, "animated WebP texture images are unsupported");
    width = static_cast<uint32_t>(features.width);
    height = static_cast<uint32_t>(features.height);
  } else {
    return fail(message, "texture image must be PNG, JPEG, or WebP");
  }
  // A negative size from a library would have become a huge unsigned value in the casts above, and
  // fails here too. This test also keeps the products below small.
  if (width < 1 || width > TEXTURE_IMAGE_MAX_SIDE || height < 1 || height > TEXTURE_IMAGE_MAX_SIDE) {
    return fail(message, "texture image dimensions exceed 8192 pixels per side");
  }
  // Both sides can pass and the area still be too large: 8192 x 8192 is 64 Mi pixels against a
  // limit of 16 Mi. 4096 x 4096 just fits and needs a budget of 64 MiB.
  if (width * height > TEXTURE_IMAGE_MAX_PIXELS || width * height * 4 > budget) {
    return fail(message, "texture image exceeds decoded RGBA budget (maximum 64 MiB)");
  }
  info.width = static_cast<uint32_t>(width);
  info.height = static_cast<uint32_t>(height);
  info.format = format;
  return true;
}

bool texture_image_info(const uint8_t* data, size_t size, uint64_t budget, TextureImageInfo& info,
                        std::string& message) {
  message.clear();
  info = TextureImageInfo{};
  TextureImageInfo probed;
  if (!texture_image_probe(data, size, budget, probed, message)) return false;
  info = probed;
  return true;
}

bool texture_image_decode(const uint8_t* data, size_t size, uint64_t budget, DecodedTexture& out,
                          std::string& message) {
  out.width = 0;
  out.height = 0;
  // Swapping with an empty vector gives the old storage back, where clear() would keep it
  // allocated during the decode.
  std::vector<uint8_t>().swap(out.pixels);
  message.clear();
  TextureImageInfo info;
  if (!texture_image_probe(data, size, budget, info, message)) return false;
  const size_t bytes = size_t{info.width} * info.height * 4;
  std::vector<uint8_t> pixels;
  try {
    if (info.format == TEXTURE_IMAGE_WEBP) {
      pixels.assign(bytes, 0);
      if (WebPDecodeRGBAInto(data, size, pixels.data(), bytes, static_cast<int>(info.width * 4)) == nullptr) {
        return fail(message, "malformed WebP texture image payload");
      }
    } else {
      int w = 0, h = 0, channels = 0;
      // The final 4 makes stb return four channels whatever the file holds, which the byte count
      // above relies on.
      stbi_uc* decoded = stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &channels, 4);
      if (decoded == nullptr) return fail(message, "malformed PNG/JPEG texture image payload");
      // The byte count comes from the probe, so a smaller decoded picture would make the copy
      // below read past stb's buffer.
      if (static_cast<uint32_t>(w) != info.width || static_cast<uint32_t>(h) != info.height) {
        stbi_image_free(decoded);
        return fail(message, "texture dimensions changed during decode");
      }
      // The copy can throw, and stb's buffer has no owner that would free it. It is released here
      // and the exception goes on to the outer handler, which reports the failed allocation.
      try {
        pixels.assign(decoded, decoded + bytes);
      } catch (...) {
        stbi_image_free(decoded);
        throw;
      }
      stbi_image_free(decoded);
    }
  } catch (const std::bad_alloc&) {
    return fail(message, "texture image allocation failed");
  }
  out.width = info.width;
  out.height = info.height;
  out.pixels = std::move(pixels);
  return true;
}
