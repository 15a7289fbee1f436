"""Reads the debug port's renderer replies and the renderer's own figures (one JSON object a line, in the order
the listings test writes them) and prints what the test compares: whether the render thread's members equal the
renderer's, with its activity, presents and present-thread member; each listing's total, entry count and newest
entry; the wide-triangle count; and the depth counters."""
import json
import sys


def compact(value):
    return json.dumps(value, separators=(",", ":"))


lines = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
thread, own, present_log, coherence, present_ring, wide, depth = lines
keys = ["active", "records", "bytes", "frames_produced", "presents", "acquires"]
print([thread[k] for k in keys] == [own[k] for k in keys], thread["active"], thread["presents"] > 0,
      "present_thread" in thread)
for listing in (present_log, coherence, present_ring):
    print(compact([listing["total"], len(listing["events"]), listing["events"][-1]]))
print(wide["oversize_triangles"])
reasons = depth["depth_clear_reasons"]
print(compact([depth["depth_tris"], depth["depth_clears"], depth["seam_tris"]] +
              [reasons[k] for k in ("config", "area", "fill", "threshold", "present")]))
