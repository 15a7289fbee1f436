// The BIOS unit's sources: "<stem>_functions.cpp" (generated functions, entry stubs, no-code thunks, the
// function table, kernel spans, patch ranges, the image descriptor, the backend record, its registration and
// the unit's static initializer) and "<stem>_dispatch.cpp" (the dispatch loop over that table).
#include "bios_unit.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "base/hash.h"
#include "emit_function.h"
#include "handler_exits.h"
#include "emit_util.h"

namespace fs = std::filesystem;

namespace {

const ImageSegment* kernel_segment(const BiosUnitInput& u) {
  for (const AddressCopy& c : u.profile.copies) {
    if (!c.kernel_bless) continue;
    for (const ImageSegment& s : u.image.segments) {
      if (s.name == c.name) return &s;
    }
  }
  return nullptr;
}

const ImageSegment* shell_segment(const BiosUnitInput& u) {
  for (const ImageSegment& s : u.image.segments) {
    if (s.name != "rom" && s.key == KeyForm::HomePhysical) return &s;
  }
  return nullptr;
}

}  // namespace

bool bios_unit_parts(const BiosUnitInput& u, bool c_form, BiosUnitParts& p, std::string& message) {
  using Row = BiosUnitParts::Row;
  const ImageSegment* kernel = kernel_segment(u);
  const ImageSegment* shell = shell_segment(u);

  EmitContext ec;
  ec.image = &u.image;
  ec.unit = UnitKind::Bios;
  ec.overlay_c = c_form;
  ec.miscompile_at = u.miscompile_at;
  if (const uint32_t handler = handler_entry_from_vectors(u.image, u.profile); handler != 0) {
    ec.handler_exits = find_handler_exits(u.image, u.discovery, handler);
  }
  auto& patch_rows = p.patch_rows;
  for (const InstallSlot& s : u.profile.install_slots) {
    uint32_t run = 0;
    if (kernel == nullptr || !image_canonical(u.image, s.ram_addr, run) || image_segment_of(u.image, run) != kernel) {
      continue;  // only kernel code the guest may rewrite is a patch range
    }
    ec.patch_ranges.push_back({run, run + s.len});
    patch_rows.emplace_back(s.ram_addr & 0x1FFFFFFFu, (s.ram_addr & 0x1FFFFFFFu) + s.len);
  }
  std::sort(patch_rows.begin(), patch_rows.end());

  std::string& body = p.body;
  std::string& decls = p.decls;
  auto& rows = p.rows;
  auto& spans = p.spans;
  const auto& functions = u.discovery.functions;
  for (auto it = functions.begin(); it != functions.end(); ++it) {
    const GuestFunction& fn = it->second;
    const auto next = std::next(it);
    const uint32_t next_entry = next == functions.end() ? 0 : next->first;
    const std::string name = emit_function_name(u.image, fn.entry);
    decls += "void " + name + "(CpuContext* ctx);\n";
    if (!emit_function(ec, fn, next_entry, body, message)) return false;
    const ImageSegment* seg = image_segment_of(u.image, fn.entry);
    rows.push_back({image_key_of(*seg, fn.entry), name});
    for (uint32_t r : fn.resume_points) {
      const uint32_t key = image_key_of(*seg, r);
      const std::string stub = emit_format("guest_rs_%08X", key);
      body += emit_format("static void %s(CpuContext* ctx) {\n  ctx->pc = 0x%08Xu;\n  %s(ctx);\n}\n\n", stub.c_str(),
                emit_resume_key(ec, r), name.c_str());
      rows.push_back({key, stub});
    }
    if (seg == kernel) {
      const uint32_t start = fn.entry & 0x1FFFFFFFu, end = fn.end & 0x1FFFFFFFu;
      spans.push_back({fn.entry & 0x1FFFFFFFu, {start, end}});
      for (uint32_t r : fn.resume_points) spans.push_back({r & 0x1FFFFFFFu, {start, end}});
    }
  }
  for (uint32_t r : u.discovery.rejected) {
    const ImageSegment* seg = image_segment_of(u.image, r);
    const uint32_t key = image_key_of(*seg, r);
    const std::string thunk = emit_format("guest_nocode_%08X", key);
    body += emit_format("static void %s(CpuContext* ctx) { fail_fast_unknown_dispatch(ctx, 0x%08Xu, 0x%08Xu); }\n\n",
              thunk.c_str(), r, key);
    rows.push_back({key, thunk});
    if (seg == kernel) spans.push_back({key, {key, key + 4}});
  }
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.key < b.key; });
  for (size_t i = 1; i < rows.size(); ++i) {
    if (rows[i].key == rows[i - 1].key) {
      message = emit_format("two table rows share the lookup key 0x%08X (%s, %s)", rows[i].key, rows[i - 1].fn.c_str(),
                  rows[i].fn.c_str());
      return false;
    }
  }
  std::sort(spans.begin(), spans.end());

  // Identity of the image.
  uint32_t wordsum = 0;
  for (size_t i = 0; i + 4 <= u.image.bytes.size(); i += 4) {
    const uint8_t* b = u.image.bytes.data() + i;
    wordsum += b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
  }
  p.wordsum = wordsum;
  p.crc = crc32(u.image.bytes.data(), u.image.bytes.size());
  uint8_t digest[32];
  sha256_digest(u.image.bytes.data(), u.image.bytes.size(), digest);
  for (uint8_t b : digest) p.sha256 += emit_format("%02x", b);
  p.id = u.profile.id.empty() ? u.profile.name : u.profile.id;
  if (kernel != nullptr) {
    p.kb_lo = kernel->run & 0x1FFFFFFFu;
    p.kb_hi = p.kb_lo + kernel->size;
    p.kb_rom = kernel->file_offset;
    p.kernel_rom_key = kernel->home & 0x1FFFFFFFu;
    p.kernel_size = kernel->size;
    p.kernel_ram_key = kernel->run & 0x1FFFFFFFu;
  }
  if (shell != nullptr) {
    p.shell_ram_key = shell->run & 0x1FFFFFFFu;
    p.shell_size = shell->size;
    p.shell_rom_key = shell->home & 0x1FFFFFFFu;
    p.shell_run_base = shell->run;
  }
  return true;
}

bool bios_unit_write(const BiosUnitInput& u, const std::string& out_dir, std::string& message) {
  std::error_code ec_fs;
  fs::create_directories(out_dir, ec_fs);
  if (ec_fs) {
    message = "cannot create " + out_dir + ": " + ec_fs.message();
    return false;
  }
  const std::string stem = u.profile.out_stem.empty() ? "bios" : u.profile.out_stem;
  BiosUnitParts p;
  if (!bios_unit_parts(u, false, p, message)) return false;
  const auto& rows = p.rows;
  const auto& spans = p.spans;
  const auto& patch_rows = p.patch_rows;

  std::string src;
  src += "// Generated by corvaline_translate from " + u.profile.image_path.filename().string() + ". Do not edit.\n" +
         emit_source_options() + "#include \"guest/bios_backend.h\"\n#include \"guest/generated_support.h\"\n\n";
  src += p.decls + "\n" + p.body;
  src += "extern const BiosFunctionEntry bios_function_table[];\nextern const uint32_t bios_function_count;\n";
  src += "const BiosFunctionEntry bios_function_table[] = {\n";
  for (const BiosUnitParts::Row& r : rows) src += emit_format("  {0x%08Xu, 0, %s},\n", r.key, r.fn.c_str());
  src += emit_format("};\nconst uint32_t bios_function_count = %zuu;\n\n", rows.size());
  src += "static const KernelSpan kKernelSpans[] = {\n";
  for (const auto& s : spans) src += emit_format("  {0x%08Xu, 0x%08Xu, 0x%08Xu},\n", s.first, s.second.first, s.second.second);
  if (spans.empty()) src += "  {0, 0, 0},\n";
  src += "};\nstatic const PatchRange kPatchRanges[] = {\n";
  for (const auto& p : patch_rows) src += emit_format("  {0x%08Xu, 0x%08Xu},\n", p.first, p.second);
  if (patch_rows.empty()) src += "  {0, 0},\n";
  src += "};\n\n";
  src += "static const BiosImageDescriptor kImage = {\n";
  src += emit_format("  0x%08Xu, 0x%08Xu, 0x%08Xu,  // kernel copy window and its ROM offset\n", p.kb_lo, p.kb_hi, p.kb_rom);
  src += emit_format("  0x%08Xu,  // shell entry\n  0x%08Xu,  // DeliverEvent return address\n", u.profile.shell_entry_phys,
           u.profile.deliver_event_ret);
  src += emit_format("  0x%08Xu, 0x%08Xu, 0x%08Xu,\n", static_cast<uint32_t>(u.image.bytes.size()), p.crc, p.wordsum);
  src += "  " + emit_c_string(p.sha256) + ",\n  " + emit_c_string(p.id) + ",\n  1,\n};\n\n";
  src += emit_format("static const BiosBackend kBackend = {&kImage, bios_dispatch, bios_dispatch_until, kKernelSpans, %zuu,\n"
           "                                    kPatchRanges, %zuu};\n",
           spans.size(), patch_rows.size());
  src += "\nnamespace {\nstruct UnitInit {\n  UnitInit() {\n    cps_mode = 1;\n    bios_backend_register(&kBackend);\n  }\n"
         "} unit_init;\n}  // namespace\n";

  std::string dispatch;
  dispatch += "// Generated by corvaline_translate. Do not edit.\n#include \"guest/bios_dispatch_loop.h\"\n\n";
  dispatch += "extern const BiosFunctionEntry bios_function_table[];\nextern const uint32_t bios_function_count;\n\n";
  dispatch += "static const BiosDispatchLayout kLayout = {\n  bios_function_table,\n";
  dispatch += emit_format("  %zu,\n", rows.size());
  if (p.kernel_size != 0) {
    dispatch += emit_format("  0x%08Xu, 0x%08Xu, 0x%08Xu,  // kernel: ROM copy, size, RAM key\n", p.kernel_rom_key,
                            p.kernel_size, p.kernel_ram_key);
  } else {
    dispatch += "  0, 0, 0,\n";
  }
  if (p.shell_size != 0) {
    dispatch += emit_format("  0x%08Xu, 0x%08Xu, 0x%08Xu, 0x%08Xu,  // shell: RAM key, size, ROM key, run base\n",
                            p.shell_ram_key, p.shell_size, p.shell_rom_key, p.shell_run_base);
  } else {
    dispatch += "  0, 0, 0, 0,  // no shell\n";
  }
  dispatch += "};\n\n";
  dispatch += "void bios_dispatch(CpuContext* ctx, uint32_t address) { gen::bios_dispatch_loop(ctx, address, 0, kLayout); }\n\n";
  dispatch += "void bios_dispatch_until(CpuContext* ctx, uint32_t address, uint32_t expected_return) {\n"
              "  gen::bios_dispatch_loop(ctx, address, expected_return, kLayout);\n}\n";

  return emit_write_file((fs::path(out_dir) / (stem + "_functions.cpp")).string(), src, message) &&
         emit_write_file((fs::path(out_dir) / (stem + "_dispatch.cpp")).string(), dispatch, message);
}
