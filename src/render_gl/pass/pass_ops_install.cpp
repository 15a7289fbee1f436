/*
 * Builds the table of function pointers through which the enhancements reach the renderer's pass,
 * stereo and OpenXR operations: a copy of the refusing template has the entries below replaced and
 * then becomes the live table.
 */
#include "enhance/gl_pass_ops.h"
#include "render_gl/pass/pass_services.h"
#include "render_gl/present/gl_vr_hooks.h"

// What the services do not hold yet keeps the record's refusing default.
void gl_pass_ops_install() {
  GlPassOps ops = gl_pass_ops_unfilled;
  ops.filled = 1;
  ops.pass_unavailable = pass_unavailable;
  ops.stereo_unavailable = stereo_unavailable;
  ops.local_view_unavailable = local_view_unavailable;
  ops.pass_force_refuse = pass_force_refuse;
  ops.stereo_stage_reset = stereo_stage_reset;
  ops.stereo_reset = stereo_reset;
  ops.stereo_set_presentation = stereo_set_presentation;
  ops.stereo_diag = stereo_diag;
  ops.stereo_dump_arm = stereo_dump_arm;
  ops.stereo_capture_records = stereo_capture_records;
  ops.pass_begin_diag = pass_begin_diag;
  ops.pass_leaks = pass_leaks;
  ops.pass_set_flip_shown = pass_set_flip_shown;
  ops.pass_dump_arm = pass_dump_arm;
  ops.openxr_enable = openxr_enable;
  ops.openxr_recenter = openxr_recenter;
  ops.openxr_quad = openxr_quad;
  ops.openxr_native_surface = openxr_native_surface;
  ops.openxr_begin = openxr_begin;
  ops.openxr_view = openxr_view;
  ops.openxr_input = openxr_input;
  ops.openxr_hands = openxr_hands;
  ops.openxr_end = openxr_end;
  // The single assignment comes last, so the live table keeps its earlier contents until every
  // entry of the local copy is set.
  gl_pass_ops = ops;
}
