// Vertex-cache ordering of triangle lists: faces by a linear-time greedy scoring over a simulated LRU
// cache (each vertex scores by its cache position and by how few unplaced faces still use it; the face with
// the best summed score goes next), vertices by first use.
#include <d3dx9mesh.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

const int kCacheSize = 32;
const float kCacheDecayPower = 1.5f;
const float kLastFaceScore = 0.75f;
const float kValenceBoostScale = 2.0f;
const float kValenceBoostPower = 0.5f;

// Reads the indices into 32 bits; false when one is at or past the vertex count.
bool ReadIndices(LPCVOID data, UINT faces, UINT vertices, BOOL wide, std::vector<std::uint32_t>* out) {
  const size_t count = static_cast<size_t>(faces) * 3;
  out->resize(count);
  if (wide) {
    const std::uint32_t* in = static_cast<const std::uint32_t*>(data);
    for (size_t i = 0; i < count; ++i) (*out)[i] = in[i];
  } else {
    const std::uint16_t* in = static_cast<const std::uint16_t*>(data);
    for (size_t i = 0; i < count; ++i) (*out)[i] = in[i];
  }
  for (std::uint32_t index : *out)
    if (index >= vertices) return false;
  return true;
}

struct VertexState {
  int cachePosition = -1;
  int remaining = 0;  // faces not yet placed that use the vertex
  float score = 0.0f;
  std::uint32_t firstFace = 0;  // start of its run in the face-per-vertex table
  int faceCount = 0;
};

float VertexScore(const VertexState& v) {
  if (v.remaining == 0) return -1.0f;
  float score = 0.0f;
  if (v.cachePosition >= 0) {
    if (v.cachePosition < 3) {
      score = kLastFaceScore;  // the face just drawn: no extra gain from its own vertices
    } else {
      const float scale = 1.0f / static_cast<float>(kCacheSize - 3);
      score = std::pow(1.0f - static_cast<float>(v.cachePosition - 3) * scale, kCacheDecayPower);
    }
  }
  score += kValenceBoostScale * std::pow(static_cast<float>(v.remaining), -kValenceBoostPower);
  return score;
}

void OrderFaces(const std::vector<std::uint32_t>& indices, UINT faces, UINT vertexCount, DWORD* remap) {
  std::vector<VertexState> vertices(vertexCount);
  for (std::uint32_t index : indices) ++vertices[index].faceCount;
  std::uint32_t running = 0;
  for (VertexState& v : vertices) {
    v.firstFace = running;
    running += static_cast<std::uint32_t>(v.faceCount);
    v.remaining = v.faceCount;
  }
  std::vector<std::uint32_t> facesOfVertex(indices.size());
  {
    std::vector<int> filled(vertexCount, 0);
    for (size_t i = 0; i < indices.size(); ++i) {
      const std::uint32_t v = indices[i];
      facesOfVertex[vertices[v].firstFace + filled[v]++] = static_cast<std::uint32_t>(i / 3);
    }
  }
  for (VertexState& v : vertices) v.score = VertexScore(v);

  std::vector<float> faceScore(faces);
  std::vector<char> placed(faces, 0);
  for (UINT f = 0; f < faces; ++f)
    faceScore[f] = vertices[indices[f * 3]].score + vertices[indices[f * 3 + 1]].score +
                   vertices[indices[f * 3 + 2]].score;

  std::vector<std::uint32_t> cache;
  cache.reserve(kCacheSize + 3);
  UINT scanCursor = 0;
  long best = -1;
  for (UINT out = 0; out < faces; ++out) {
    if (best < 0) {
      // Nothing in the cache leads anywhere: the best face among those not placed yet. The cursor only
      // moves forward past placed faces, which keeps the whole pass linear in practice.
      while (scanCursor < faces && placed[scanCursor]) ++scanCursor;
      float bestScore = -1.0f;
      for (UINT f = scanCursor; f < faces; ++f)
        if (!placed[f] && faceScore[f] > bestScore) {
          bestScore = faceScore[f];
          best = static_cast<long>(f);
        }
    }
    const UINT face = static_cast<UINT>(best);
    remap[out] = face;
    placed[face] = 1;

    // The face's vertices go to the front of the cache, the rest shift back.
    std::vector<std::uint32_t> next;
    next.reserve(kCacheSize + 3);
    for (int c = 0; c < 3; ++c) {
      const std::uint32_t v = indices[face * 3 + c];
      next.push_back(v);
      VertexState& state = vertices[v];
      // Take the face out of the vertex's list of unplaced faces.
      std::uint32_t* list = &facesOfVertex[state.firstFace];
      for (int k = 0; k < state.remaining; ++k)
        if (list[k] == face) {
          list[k] = list[state.remaining - 1];
          list[state.remaining - 1] = face;
          break;
        }
      --state.remaining;
    }
    for (std::uint32_t v : cache)
      if (v != next[0] && v != next[1] && v != next[2]) next.push_back(v);
    for (size_t i = kCacheSize; i < next.size(); ++i) {
      VertexState& evicted = vertices[next[i]];
      evicted.cachePosition = -1;
      evicted.score = VertexScore(evicted);
      for (int k = 0; k < evicted.remaining; ++k) {
        const std::uint32_t f = facesOfVertex[evicted.firstFace + k];
        faceScore[f] = vertices[indices[f * 3]].score + vertices[indices[f * 3 + 1]].score +
                       vertices[indices[f * 3 + 2]].score;
      }
    }
    if (next.size() > static_cast<size_t>(kCacheSize)) next.resize(kCacheSize);
    cache.swap(next);

    // Rescore what is in the cache and the faces that touch it; the next face is the best of those.
    for (size_t i = 0; i < cache.size(); ++i) {
      vertices[cache[i]].cachePosition = static_cast<int>(i);
      vertices[cache[i]].score = VertexScore(vertices[cache[i]]);
    }
    best = -1;
    float bestScore = -1.0f;
    for (std::uint32_t v : cache) {
      const VertexState& state = vertices[v];
      for (int k = 0; k < state.remaining; ++k) {
        const std::uint32_t f = facesOfVertex[state.firstFace + k];
        const float score = vertices[indices[f * 3]].score + vertices[indices[f * 3 + 1]].score +
                            vertices[indices[f * 3 + 2]].score;
        faceScore[f] = score;
        if (score > bestScore) {
          bestScore = score;
          best = static_cast<long>(f);
        }
      }
    }
  }
}

}  // namespace

HRESULT WINAPI D3DXOptimizeFaces(LPCVOID pbIndices, UINT cFaces, UINT cVertices, BOOL b32BitIndices,
                                 DWORD* pFaceRemap) {
  if (!pbIndices || !pFaceRemap || cFaces == 0 || cVertices == 0) return D3DERR_INVALIDCALL;
  std::vector<std::uint32_t> indices;
  if (!ReadIndices(pbIndices, cFaces, cVertices, b32BitIndices, &indices)) return D3DERR_INVALIDCALL;
  OrderFaces(indices, cFaces, cVertices, pFaceRemap);
  return D3D_OK;
}

HRESULT WINAPI D3DXOptimizeVertices(LPCVOID pbIndices, UINT cFaces, UINT cVertices, BOOL b32BitIndices,
                                    DWORD* pVertexRemap) {
  if (!pbIndices || !pVertexRemap || cFaces == 0 || cVertices == 0) return D3DERR_INVALIDCALL;
  std::vector<std::uint32_t> indices;
  if (!ReadIndices(pbIndices, cFaces, cVertices, b32BitIndices, &indices)) return D3DERR_INVALIDCALL;
  const DWORD unset = 0xFFFFFFFFu;
  for (UINT k = 0; k < cVertices; ++k) pVertexRemap[k] = unset;
  DWORD next = 0;
  for (std::uint32_t index : indices)
    if (pVertexRemap[index] == unset) pVertexRemap[index] = next++;
  for (UINT k = 0; k < cVertices; ++k)
    if (pVertexRemap[k] == unset) pVertexRemap[k] = next++;
  return D3D_OK;
}
