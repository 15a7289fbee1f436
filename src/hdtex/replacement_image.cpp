/*
 * Gives the renderer plain pixel pointers backed by a heap-allocated shared owner: each successful
 * hold needs one release, and a copied reference must not be released as well.
 */
#include "hdtex/replacement_image.h"

#include <new>

bool replacement_image_hold(const DecodedImageRef& image, ReplacementImageRef* out) {
  *out = ReplacementImageRef{};
  if (!image) return false;
  ReplacementImageHolder* holder = new (std::nothrow) ReplacementImageHolder{image};
  if (holder == nullptr) return false;
  out->pixels = image->pixels.data();
  out->width = image->width;
  out->height = image->height;
  out->stride = image->width * 4;
  out->holder = holder;
  return true;
}

void replacement_image_release(ReplacementImageRef* ref) {
  if (ref == nullptr) return;
  delete ref->holder;
  *ref = ReplacementImageRef{};
}
