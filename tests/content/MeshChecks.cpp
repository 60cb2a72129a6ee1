// Mesh inspection: positions welded at 0.01 units; each directed edge counted.
#include "MeshChecks.h"

#include <cmath>
#include <map>
#include <tuple>

namespace contenttest {

// Welds vertices by rounded position, then walks the index list once, testing each triangle's area
// and corner normals and recording its three directed edges under the welded ids. A second pass,
// over the edge map, finds edges repeated in one direction or lacking their reverse. A degenerate
// triangle adds no volume, normal check or edges, so its neighbours can show up with unmatched
// edges. The report keeps only the earliest message, and unmatched edges are counted without one.
MeshReport Inspect(const Triangles& mesh, double flatTolerance) {
  MeshReport r;
  using Key = std::tuple<long long, long long, long long>;
  std::map<Key, std::size_t> weld;
  std::vector<std::size_t> id(mesh.positions.size());
  for (std::size_t i = 0; i < mesh.positions.size(); ++i) {
    const D3DXVECTOR3& p = mesh.positions[i];
    // Rounds to whole hundredths: 1.234 gives 123 and 1.236 gives 124, so close points on either
    // side of a rounding boundary stay separate.
    const Key k(std::llround(p.x * 100.0), std::llround(p.y * 100.0), std::llround(p.z * 100.0));
    // An existing key keeps its id, so duplicates share the first one's; new keys get 0, 1, 2 and
    // so on.
    id[i] = weld.emplace(k, weld.size()).first->second;
  }
  std::map<std::pair<std::size_t, std::size_t>, int> edges;
  for (std::size_t f = 0; f + 2 < mesh.indices.size(); f += 3) {
    ++r.triangles;
    const std::uint32_t i[3] = {mesh.indices[f], mesh.indices[f + 1], mesh.indices[f + 2]};
    const D3DXVECTOR3 &a = mesh.positions[i[0]], &b = mesh.positions[i[1]], &c = mesh.positions[i[2]];
    const double e1[3] = {b.x - a.x, b.y - a.y, b.z - a.z}, e2[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                         e1[0] * e2[1] - e1[1] * e2[0]};
    // Twice the triangle's area. NaN positions make it NaN, which the negated comparison below
    // counts as degenerate.
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    const double l1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
    const double l2 = std::sqrt(e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2]);
    // Area against the square of the longest side: slivers count as degenerate too.
    if (!(len > 1e-6 * std::max(l1 * l1, l2 * l2)) || len < 1e-8) {
      if (r.first.empty()) r.first = "degenerate triangle " + std::to_string(f / 3);
      ++r.degenerate;
      continue;
    }
    // Signed volume of the tetrahedron from the origin to this face; over a closed mesh the parts
    // outside cancel.
    r.volume +=
        (a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) + a.z * (b.x * c.y - b.y * c.x)) / 6.0;
    if (!mesh.normals.empty()) {
      for (std::uint32_t k : i) {
        const D3DXVECTOR3& vn = mesh.normals[k];
        const double vl = std::sqrt(vn.x * vn.x + vn.y * vn.y + vn.z * vn.z);
        const double cosine = (vn.x * n[0] + vn.y * n[1] + vn.z * n[2]) / (len * (vl > 0 ? vl : 1));
        // Negated so that a NaN cosine counts as flipped; a zero-length normal gives 0 and fails a
        // tolerance of 0 too.
        if (!(cosine > flatTolerance)) {
          if (r.first.empty()) r.first = "flipped corner in triangle " + std::to_string(f / 3);
          ++r.flipped;
        }
      }
    }
    // Corners 0, 1, 2 give 0-1, 1-2 and 2-0; a neighbour wound the same way runs the shared edge
    // backwards.
    for (int k = 0; k < 3; ++k) ++edges[{id[i[k]], id[i[(k + 1) % 3]]}];
  }
  for (const auto& [edge, count] : edges) {
    if (count > 1) {
      if (r.first.empty()) r.first = "edge used twice in one direction";
      ++r.repeatedEdges;
    }
    if (!edges.count({edge.second, edge.first})) ++r.unmatchedEdges;
  }
  return r;
}

}  // namespace contenttest
