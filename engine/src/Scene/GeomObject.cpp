// Geometry objects: construction from a pack, copies and clones, the mesh animation, bounding boxes, ray
// and screen tests, and drawing one mesh with the object's overrides and excluded lights.
#include <Engine/Graphics/Material.h>
#include <Engine/Graphics/ObjectInformationManager.h>
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Scene/Camera.h>
#include <Engine/Scene/FrustumPlanes.h>
#include <Engine/Scene/GeomObject.h>
#include <Engine/Scene/GeometryHelpers.h>
#include <Engine/Scene/Light.h>
#include <Engine/Scene/LightSystem.h>
#include <Engine/Scene/Mesh.h>
#include <Engine/Scene/OctreeManager.h>
#include <Engine/Scene/Scene.h>
#include <Engine/Scene/SoftwareMesh.h>
#include <Engine/Utils/Log.h>
#include <Scene.pb.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <deque>
#include <set>

// Holds renderable objects made of meshes, from pack loading through animation to drawing. Drawn
// meshes sit in m_Meshes; animated objects also keep every key frame in m_MeshFrames, with
// matching times in m_MeshKeyTimes. StartMeshAnimation sets the range and timer, and Animate then
// finds the key pair, fires events and blends two frames into the drawn meshes. RenderMesh draws
// one mesh under temporary render states and light switches and undoes both. Meshes are reference
// counted, so each list that stores one takes a reference and gives it back in ReleaseMeshes.
GeomObject* g_pCurrentGeomObject = nullptr;

namespace {

void ReleaseAll(std::vector<SoftwareMesh*>* meshes) {
  // Null entries are allowed and skipped. The list is emptied so that no released pointer remains
  // in it.
  for (SoftwareMesh* mesh : *meshes)
    if (mesh) mesh->Release();
  meshes->clear();
}

// The box's eight corners in the order screen projection and edge lists use.
void BoxCorners(const D3DXVECTOR3& a, const D3DXVECTOR3& b, D3DXVECTOR3* c) {
  // Corners 0 to 3 go round the face at a.z, and 4 to 7 repeat the same round at b.z, so corner i
  // + 4 lies straight across from corner i. The edge table in GetScreenRect depends on this
  // numbering.
  c[0] = D3DXVECTOR3(a.x, a.y, a.z);
  c[1] = D3DXVECTOR3(a.x, b.y, a.z);
  c[2] = D3DXVECTOR3(b.x, b.y, a.z);
  c[3] = D3DXVECTOR3(b.x, a.y, a.z);
  c[4] = D3DXVECTOR3(a.x, a.y, b.z);
  c[5] = D3DXVECTOR3(a.x, b.y, b.z);
  c[6] = D3DXVECTOR3(b.x, b.y, b.z);
  c[7] = D3DXVECTOR3(b.x, a.y, b.z);
}

}  // namespace

GeomObject::GeomObject(const std::string& name) : Object(name) {
  CObjectInformationManager::GetInstance()->Register(this);
}

GeomObject::GeomObject(const ScenePack::GeomObject& message, Scene* scene) : Object(message.object()) {
  CObjectInformationManager::GetInstance()->Register(this);
  const int frames = message.meshframe_size();
  if (frames > 0) {
    const ScenePack::MeshFrame& first = message.meshframe(0);
    for (int i = 0; i < first.mesh_size(); ++i) {
      // The first frame supplies the meshes that are drawn. The last argument is true when it is
      // the sole frame, meaning there is no mesh animation.
      Mesh* mesh = new Mesh(first.mesh(i), scene, this, static_cast<unsigned>(i), frames == 1);
      mesh->AddRef();
      m_Meshes.push_back(mesh);
    }
  }
  // With two or more frames, all of them, the first included, are kept as software meshes, because
  // blending reads both neighbours of the current time.
  if (frames >= 2) {
    for (int f = 0; f < frames; ++f) {
      const ScenePack::MeshFrame& frame = message.meshframe(f);
      MeshFrame record;
      // Pack times are milliseconds; key times are seconds.
      record.m_fTime = static_cast<float>(frame.time()) / 1000.0f;
      m_MeshKeyTimes.push_back(record.m_fTime);
      for (int i = 0; i < frame.mesh_size(); ++i) {
        SoftwareMesh* mesh = new SoftwareMesh(frame.mesh(i));
        mesh->AddRef();
        record.m_Meshes.push_back(mesh);
      }
      m_MeshFrames.push_back(std::move(record));
    }
  }
  // Must follow the mesh loop, since the box is gathered from m_Meshes.
  ComputeLocalBox();
}

GeomObject::GeomObject(const GeomObject& source, const std::string& name, bool cloneMeshes)
    : Object(source, name),
      CObjectInformation(source),
      m_ExcludedLights(source.m_ExcludedLights),
      m_bExcludeLights(source.m_bExcludeLights),
      m_fMeshAnimLength(source.m_fMeshAnimLength),
      m_fMeshAnimStart(source.m_fMeshAnimStart),
      m_iMeshAnimRepeatCount(source.m_iMeshAnimRepeatCount),
      m_bMeshAnimStarted(source.m_bMeshAnimStarted),
      m_bMeshAnimResetOnEnd(source.m_bMeshAnimResetOnEnd),
      m_MeshAnimTimer(source.m_MeshAnimTimer),
      m_MeshKeyTimes(source.m_MeshKeyTimes),
      m_MeshFrames(source.m_MeshFrames),
      m_bVisible(source.m_bVisible),
      m_dwZWrite(source.m_dwZWrite),
      m_bAmbient(source.m_bAmbient),
      m_dwAmbient(source.m_dwAmbient),
      m_bDepthBias(source.m_bDepthBias),
      m_dwDepthBias(source.m_dwDepthBias),
      m_bSrcBlend(source.m_bSrcBlend),
      m_dwSrcBlend(source.m_dwSrcBlend),
      m_bDestBlend(source.m_bDestBlend),
      m_dwDestBlend(source.m_dwDestBlend),
      m_bFogColor(source.m_bFogColor),
      m_dwFogColor(source.m_dwFogColor),
      m_bAlphaTest(source.m_bAlphaTest),
      m_dwAlphaTest(source.m_dwAlphaTest),
      m_bAlphaBlend(source.m_bAlphaBlend),
      m_bAlphaBlendValue(source.m_bAlphaBlendValue),
      m_bFogEnable(source.m_bFogEnable),
      m_bFogEnableValue(source.m_bFogEnableValue),
      m_bFogDensity(source.m_bFogDensity),
      m_fFogDensity(source.m_fFogDensity),
      m_CustomRenderStates(source.m_CustomRenderStates),
      m_fPrevMeshAnimTime(source.m_fPrevMeshAnimTime),
      m_MeshEvents(source.m_MeshEvents),
      m_dwDebugFlags(source.m_dwDebugFlags),
      m_bCanBeOccluded(source.m_bCanBeOccluded),
      m_pOctree(nullptr),
      m_bOctreeCullingAllowed(source.m_bOctreeCullingAllowed),
      m_bOctreeCulled(false),
      m_LocalBoxMin(source.m_LocalBoxMin),
      m_LocalBoxMax(source.m_LocalBoxMax),
      m_bLightRangeCulling(source.m_bLightRangeCulling) {
  // The copy registers itself under its own address. It starts outside any octree and not culled,
  // whatever the source's state.
  CObjectInformationManager::GetInstance()->Register(this);
  // The copied frame lists point at the same software meshes as the source, so the copy takes its
  // own references; both destructors release them.
  for (MeshFrame& frame : m_MeshFrames)
    for (SoftwareMesh* mesh : frame.m_Meshes)
      if (mesh) mesh->AddRef();
  for (size_t i = 0; i < source.m_Meshes.size(); ++i) {
    Mesh* mesh = cloneMeshes ? source.m_Meshes[i]->Clone() : new Mesh(*source.m_Meshes[i]);
    // The copied mesh must name this object and its place here as owner and index.
    mesh->m_pOwner = this;
    mesh->m_uIndex = static_cast<unsigned>(i);
    mesh->AddRef();
    m_Meshes.push_back(mesh);
  }
}

GeomObject::~GeomObject() {
  // The object withdraws from the render queues and the octree while its parts and meshes still
  // exist, and tears those down afterwards.
  LeaveRenderQueues();
  if (m_pOctree) m_pOctree->RemoveObject(this);
  m_Parts.clear();
  ReleaseMeshes();
  CObjectInformationManager::GetInstance()->Unregister(this);
  if (g_pCurrentGeomObject == this) g_pCurrentGeomObject = nullptr;
}

void GeomObject::ReleaseMeshes() {
  for (Mesh* mesh : m_Meshes) mesh->Release();
  m_Meshes.clear();
  // m_MeshKeyTimes is left alone; Animate checks the frame count before it blends.
  for (MeshFrame& frame : m_MeshFrames) ReleaseAll(&frame.m_Meshes);
  m_MeshFrames.clear();
}

// An object without meshes gets an inverted box, with minimum FLT_MAX and maximum -FLT_MAX.
void GeomObject::ComputeLocalBox() {
  GetLocalBoundingBoxMin(&m_LocalBoxMin);
  GetLocalBoundingBoxMax(&m_LocalBoxMax);
}

void GeomObject::SetDynamic() {
  // The object is taken out of the octree before it changes to dynamic.
  if (m_pOctree) m_pOctree->RemoveObject(this);
  Object::SetDynamic();
}

RenderQueueObjectPart* GeomObject::GetPart(unsigned index) {
  if (index >= m_Meshes.size()) return nullptr;
  // Parts are created on demand, filling every index up to the requested one. They are held by
  // shared pointers, so a returned address survives growth of the vector. The mesh's alpha flag is
  // read once, when the part is made.
  while (m_Parts.size() <= index) {
    const unsigned i = static_cast<unsigned>(m_Parts.size());
    m_Parts.push_back(std::make_shared<GeomObjectPart>(this, i, m_Meshes[i]->m_bAlpha));
  }
  return m_Parts[index].get();
}

bool GeomObject::IsAlphaBlended() {
  // The first mesh's material decides for the whole object; no mesh or no material means not
  // blended.
  if (m_Meshes.empty() || !m_Meshes[0]->GetMaterial()) return false;
  MaterialEffect& effect = m_Meshes[0]->GetMaterial()->GetEffect();
  return effect.IsPresent(MAP_ALPHA) || effect.IsPresent(MAP_DIFFUSEALPHA);
}

unsigned GeomObject::GetVertexCount() {
  unsigned total = 0;
  for (Mesh* mesh : m_Meshes) total += mesh->GetVertexCount();
  return total;
}

unsigned GeomObject::GetFaceCount() {
  unsigned total = 0;
  for (Mesh* mesh : m_Meshes) total += mesh->GetFaceCount();
  return total;
}

Mesh* GeomObject::GetMesh(unsigned index) {
  if (index < m_Meshes.size()) return m_Meshes[index];
  CLog::Printf(&g_Log, "ERROR: object \"%s\" has no mesh %u (it has %u)\n", m_Name.c_str(), index,
               GetNumMeshes());
  return nullptr;
}

void GeomObject::SetVisible(bool visible, bool recursive) {
  m_bVisible = visible;
  if (!recursive) return;
  // Recursion passes through geometry children alone, so geometry below a child of another type is
  // not reached. EnableAmbient, by contrast, walks the whole tree.
  for (Object* child : m_Children)
    if (child->GetType() == OT_GEOM_OBJECT) static_cast<GeomObject*>(child)->SetVisible(visible, true);
}

void GeomObject::EnableAmbient(bool enable, bool recursive) {
  m_bAmbient = enable;
  if (!recursive) return;
  // A breadth-first walk from this object: nodes of other types are not changed, but their
  // children are still visited.
  std::deque<Object*> queue(1, this);
  while (!queue.empty()) {
    Object* node = queue.front();
    queue.pop_front();
    if (node->GetType() == OT_GEOM_OBJECT) static_cast<GeomObject*>(node)->m_bAmbient = enable;
    for (Object* child : node->m_Children) queue.push_back(child);
  }
}

void GeomObject::SetFogDensity(float density) {
  // The flag is what makes RenderMesh send the density; setting the value alone would have no
  // effect.
  m_bFogDensity = true;
  m_fFogDensity = density;
}

void GeomObject::SetEnableHardwareSkinning(bool enable) {
  for (Mesh* mesh : m_Meshes) mesh->SetEnableHardwareSkinning(enable);
}

void GeomObject::StartMeshAnimation(unsigned fromMs, unsigned toMs, unsigned timeMs, float speed,
                                    int repeatCount, bool resetOnEnd) {
  // A refused start leaves any earlier animation state as it was. The range test also keeps the
  // unsigned subtraction below from wrapping.
  if (m_MeshKeyTimes.size() < 2 || fromMs >= toMs) return;
  m_iMeshAnimRepeatCount = repeatCount;
  m_fMeshAnimStart = static_cast<float>(fromMs) / 1000.0f;
  m_fMeshAnimLength = static_cast<float>(toMs - fromMs) / 1000.0f;
  m_MeshAnimTimer.SetSpeed(speed);
  m_bMeshAnimResetOnEnd = resetOnEnd;
  m_bMeshAnimStarted = true;
  m_MeshAnimTimer.SetTime(static_cast<float>(timeMs) / 1000.0f);
  // Animate returns at once for a frozen object, so a frozen one has to become dynamic to play.
  if (m_bFrozen) SetDynamic();
  // Playing blends new vertices into these meshes again and again, so their buffers are given
  // dynamic usage.
  for (Mesh* mesh : m_Meshes)
    if (mesh->m_pVertexBuffer)
      mesh->SetVertexBufferUsage(mesh->m_pVertexBuffer->m_dwUsage | D3DUSAGE_DYNAMIC);
}

void GeomObject::AddAnimationEvent(float time, const std::function<void(void*, GeomObject*, float)>& callback,
                                   void* userData) {
  // The time is compared with m_fMeshAnimStart and the key times, so it is in seconds on the
  // pack's time line, not relative to the started range.
  m_MeshEvents.push_back(MeshAnimationEvent{time, callback, userData});
}

// Turns the timer into a key index, a fraction toward the next key and a time on the key line. It
// also ends the animation when the repeats are used up, so it is more than a query. When no pair
// can be found, key and fraction stay 0.
void GeomObject::FindMeshKey(unsigned* key, float* fraction, float* time) {
  *key = 0;
  *fraction = 0.0f;
  *time = 0.0f;
  if (!m_bMeshAnimStarted || m_MeshKeyTimes.size() < 2 || !(m_fMeshAnimLength > 0.0f)) return;
  const float t = static_cast<float>(m_MeshAnimTimer.GetTime());
  float a = std::fmod(t, m_fMeshAnimLength);
  // A repeat count of -1 loops without end. With a length of 2 s and a count of 2, the animation
  // ends at t = 4, where floor(4 / 2) reaches 2. The pose then stays at the end of the range, or
  // returns to its start if resetOnEnd was set.
  if (m_iMeshAnimRepeatCount != -1 &&
      std::floor(t / m_fMeshAnimLength) >= static_cast<float>(m_iMeshAnimRepeatCount)) {
    m_bMeshAnimStarted = false;
    a = m_bMeshAnimResetOnEnd ? 0.0f : m_fMeshAnimLength;
  }
  const float m = m_fMeshAnimStart + a;
  *time = m;
  const std::vector<float>& k = m_MeshKeyTimes;
  const long count = static_cast<long>(k.size());
  const float span = k[count - 1] - k[0];
  if (!(span > 0.0f)) return;
  // The first guess assumes evenly spaced keys; the walk below corrects it when they are not.
  const double guess = std::trunc(static_cast<double>(m - k[0]) * (count - 1) / span);
  // Times outside the keys, and NaN, are turned away before the cast to an index.
  if (!(guess >= 0.0 && guess <= count - 1)) return;
  long j = static_cast<long>(guess);
  // The last key has no successor, so it is expressed as the pair before it with fraction 1. This
  // keeps key + 1 a valid index.
  if (j == count - 1) {
    *key = static_cast<unsigned>(count - 2);
    *fraction = 1.0f;
    return;
  }
  // Walks toward the interval that contains m. With keys 0, 2, 2.5, 3 and m = 1 the guess is 1,
  // but key 1 is at 2, so j steps back to 0 and the fraction is (1 - 0) / 2 = 0.5.
  if (m >= k[j]) {
    while (j < count - 1 && !(k[j] <= m && m <= k[j + 1])) ++j;
  } else {
    --j;
    while (j >= 0 && !(k[j] <= m && m <= k[j + 1])) --j;
  }
  if (j < 0 || j >= count - 1) return;
  // Two keys may share one time; the fraction is then 0 rather than a division by zero.
  const float gap = k[j + 1] - k[j];
  *key = static_cast<unsigned>(j);
  *fraction = gap > 0.0f ? (m - k[j]) / gap : 0.0f;
}

void GeomObject::Animate() {
  if (m_bFrozen || !m_bMeshAnimStarted) return;
  unsigned key;
  float f, m;
  // This may clear m_bMeshAnimStarted. The rest of the call still runs, so the final pose is
  // blended before later calls return early.
  FindMeshKey(&key, &f, &m);
  const float prev = m_fPrevMeshAnimTime;
  for (size_t i = 0; i < m_MeshEvents.size(); ++i) {
    const float e = m_MeshEvents[i].m_fTime;
    // Events outside the range being played are passed over.
    if (e < m_fMeshAnimStart || e > m_fMeshAnimStart + m_fMeshAnimLength) continue;
    // Going forward, an event fires if it lies after prev and not after m. When m has wrapped to a
    // smaller value, events after prev or up to m fire: from 1.8 to 0.2 in a 2 s loop, 1.9 and 0.1
    // fire but 1.0 does not. An exact hit on m fires as well.
    if ((m > prev && e > prev && m >= e) || (prev > m && (e > prev || m >= e)) || m == e)
      m_MeshEvents[i].m_Callback(m_MeshEvents[i].m_pUserData, this, m);
  }
  m_fPrevMeshAnimTime = m;
  // Guards against there being fewer frames than key times, for example after ReleaseMeshes.
  if (key + 1 >= m_MeshFrames.size()) return;
  const MeshFrame& a = m_MeshFrames[key];
  const MeshFrame& b = m_MeshFrames[key + 1];
  // Frames may hold different mesh counts, so blending stops at the shortest of the three lists.
  for (size_t i = 0; i < b.m_Meshes.size() && i < m_Meshes.size(); ++i) {
    if (i >= a.m_Meshes.size()) break;
    m_Meshes[i]->BlendFrames(f, *a.m_Meshes[i], *b.m_Meshes[i]);
  }
}

// Merges the world-space boxes of the meshes. Without meshes the result stays at FLT_MAX, and a
// caller can detect that as a minimum above the maximum.
D3DXVECTOR3* GeomObject::GetBoundingBoxMin(D3DXVECTOR3* out, bool withChildren) {
  *out = D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
  for (Mesh* mesh : m_Meshes) {
    D3DXVECTOR3 v;
    mesh->GetBoundingBoxMin(&v, &m_WorldMatrix);
    D3DXVec3Minimize(out, out, &v);
  }
  if (withChildren)
    for (Object* child : m_Children)
      if (child->GetType() == OT_GEOM_OBJECT) {
        D3DXVECTOR3 v;
        // The child is asked for its whole subtree, so the recursion covers nested geometry as
        // long as each link is a geometry object.
        static_cast<GeomObject*>(child)->GetBoundingBoxMin(&v, true);
        D3DXVec3Minimize(out, out, &v);
      }
  return out;
}

// Counterpart of GetBoundingBoxMin. It has to start from -FLT_MAX so that boxes lying wholly at
// negative coordinates are still found.
D3DXVECTOR3* GeomObject::GetBoundingBoxMax(D3DXVECTOR3* out, bool withChildren) {
  *out = D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (Mesh* mesh : m_Meshes) {
    D3DXVECTOR3 v;
    mesh->GetBoundingBoxMax(&v, &m_WorldMatrix);
    D3DXVec3Maximize(out, out, &v);
  }
  if (withChildren)
    for (Object* child : m_Children)
      if (child->GetType() == OT_GEOM_OBJECT) {
        D3DXVECTOR3 v;
        static_cast<GeomObject*>(child)->GetBoundingBoxMax(&v, true);
        D3DXVec3Maximize(out, out, &v);
      }
  return out;
}

D3DXVECTOR3* GeomObject::GetLocalBoundingBoxMin(D3DXVECTOR3* out) {
  D3DXMATRIX identity;
  // An identity matrix in place of the world matrix keeps the box in the object's own space.
  D3DXMatrixIdentity(&identity);
  *out = D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
  for (Mesh* mesh : m_Meshes) {
    D3DXVECTOR3 v;
    mesh->GetBoundingBoxMin(&v, &identity);
    D3DXVec3Minimize(out, out, &v);
  }
  return out;
}

D3DXVECTOR3* GeomObject::GetLocalBoundingBoxMax(D3DXVECTOR3* out) {
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  *out = D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (Mesh* mesh : m_Meshes) {
    D3DXVECTOR3 v;
    mesh->GetBoundingBoxMax(&v, &identity);
    D3DXVec3Maximize(out, out, &v);
  }
  return out;
}

bool GeomObject::IntersectRay(D3DXVECTOR3* hit, const D3DXVECTOR3* origin, const D3DXVECTOR3* direction) {
  bool found = false;
  float best = 0.0f;
  for (Mesh* mesh : m_Meshes) {
    D3DXVECTOR3 point;
    unsigned face;
    if (!mesh->IntersectRay(&point, &face, origin, direction, &m_WorldMatrix)) continue;
    const D3DXVECTOR3 offset = point - *origin;
    const float distance = D3DXVec3Length(&offset);
    // All meshes are tested and the hit nearest to the origin is kept. If nothing is hit, *hit is
    // not written.
    if (!found || distance < best) {
      found = true;
      best = distance;
      *hit = point;
    }
  }
  return found;
}

// Casts a ray from the eye through a viewport pixel and reports the first mesh in list order that
// it meets, which need not be the nearest one.
bool GeomObject::HitTest(unsigned x, unsigned y, float* distance) {
  CRenderManager* manager = CRenderManager::GetInstance();
  IDirect3DDevice9* device = manager->m_pDevice;
  if (!device) return false;
  D3DVIEWPORT9 viewport;
  if (FAILED(device->GetViewport(&viewport)) || viewport.Width == 0 || viewport.Height == 0) return false;
  const D3DXMATRIX view = *manager->GetTransform(D3DTS_VIEW);
  const D3DXMATRIX projection = *manager->GetTransform(D3DTS_PROJECTION);
  D3DXMATRIX viewProjection = view * projection, inverse, inverseView;
  if (!D3DXMatrixInverse(&inverse, nullptr, &viewProjection) ||
      !D3DXMatrixInverse(&inverseView, nullptr, &view))
    return false;
  // Maps pixels to the -1 to 1 range with y pointing up: x = 400 in a width of 800 gives 0, and y
  // = 0 gives 1. Depth 2 lies outside the visible 0 to 1; with near 10 and far 10000 it unprojects
  // to about 10 units behind the eye.
  const D3DXVECTOR3 screen(static_cast<float>(x) / viewport.Width * 2.0f - 1.0f,
                           1.0f - static_cast<float>(y) / viewport.Height * 2.0f, 2.0f);
  D3DXVECTOR3 far, camera;
  D3DXVec3TransformCoord(&far, &screen, &inverse);
  const D3DXVECTOR3 zero(0, 0, 0);
  D3DXVec3TransformCoord(&camera, &zero, &inverseView);
  // Because that point is behind the eye for such a projection, the forward ray runs from it
  // toward the camera, not the other way round.
  const D3DXVECTOR3 direction = camera - far;
  for (Mesh* mesh : m_Meshes) {
    if (mesh->m_bTestVisibility && !mesh->IsInFrustum(false)) continue;
    D3DXVECTOR3 hit;
    unsigned face;
    if (!mesh->IntersectRay(&hit, &face, &camera, &direction, &m_WorldMatrix)) continue;
    if (distance) {
      const D3DXVECTOR3 toHit = hit - camera, toFar = far - camera;
      *distance = D3DXVec3Length(&toHit);
      // A hit on the same side as far is reported as a negative distance, so the sign tells front
      // from back.
      if (D3DXVec3Dot(&toHit, &toFar) >= 0.0f) *distance = -*distance;
    }
    return true;
  }
  return false;
}

// Finds the screen rectangle of the object's world box. Corners in view are projected directly;
// edges that leave the view are cut at the side planes, so that a partly visible box still gets a
// proper extent. With no camera, device or meshes the outputs keep their starting values.
void GeomObject::GetScreenRect(Camera* camera, float* minX, float* minY, float* maxX, float* maxY) {
  *minX = *minY = FLT_MAX;
  *maxX = *maxY = FLT_MIN;
  IDirect3DDevice9* device = CRenderManager::GetInstance()->m_pDevice;
  if (!camera || !device) return;
  D3DVIEWPORT9 viewport;
  if (FAILED(device->GetViewport(&viewport))) return;
  const D3DXMATRIX vp = camera->m_ViewMatrix * camera->m_ProjectionMatrix;
  D3DXPLANE planes[6];
  FrustumPlanesFromMatrix(vp, planes);
  D3DXVECTOR3 box[2], corners[8];
  GetBoundingBoxMin(&box[0], false);
  GetBoundingBoxMax(&box[1], false);
  // An inverted box means there are no meshes.
  if (box[0].x > box[1].x) return;
  BoxCorners(box[0], box[1], corners);
  auto inside = [&](const D3DXVECTOR3& p) { return IsPointInsidePlanes(planes, p); };
  auto include = [&](const D3DXVECTOR3& p, bool clamp) {
    D3DXVECTOR4 h;
    D3DXVec3Transform(&h, &p, &vp);
    // A point with w = 0 has no screen position, and the division below would fail.
    if (h.w == 0.0f) return;
    // A projected x of 0.5 becomes (0.25 + 0.5) * 800 = 600 in a viewport 800 wide. The y axis is
    // turned over because screen rows count downward.
    float sx = (h.x / h.w * 0.5f + 0.5f) * viewport.Width;
    float sy = (0.5f - h.y / h.w * 0.5f) * viewport.Height;
    if (clamp) {
      sx = std::min(std::max(sx, static_cast<float>(viewport.X)),
                    static_cast<float>(viewport.X + viewport.Width));
      sy = std::min(std::max(sy, static_cast<float>(viewport.Y)),
                    static_cast<float>(viewport.Y + viewport.Height));
    }
    *minX = std::min(*minX, sx);
    *minY = std::min(*minY, sy);
    *maxX = std::max(*maxX, sx);
    *maxY = std::max(*maxY, sy);
  };
  bool outside[8], any = false;
  for (int i = 0; i < 8; ++i) {
    outside[i] = !inside(corners[i]);
    any = any || outside[i];
    if (!outside[i]) include(corners[i], false);
  }
  // With every corner in view, the projected corners already give the full rectangle.
  if (!any) return;
  static const int kEdges[12][2] = {{0, 1}, {0, 3}, {0, 4}, {1, 2}, {1, 5}, {2, 3},
                                    {2, 6}, {3, 7}, {4, 5}, {4, 7}, {5, 6}, {6, 7}};
  for (const auto& edge : kEdges) {
    const D3DXVECTOR3& a = corners[edge[0]];
    const D3DXVECTOR3& b = corners[edge[1]];
    // An edge with both ends in view adds nothing beyond its corners.
    if (!outside[edge[0]] && !outside[edge[1]]) continue;
    // The first four planes are the left, right, top and bottom sides.
    for (int p = 0; p < 4; ++p) {
      const float da = D3DXPlaneDotCoord(&planes[p], &a), db = D3DXPlaneDotCoord(&planes[p], &b);
      // No crossing if both ends are on one side; the equality test also keeps the divisor below
      // from being zero.
      if ((da < 0.0f) == (db < 0.0f) || da == db) continue;
      // Signed distances give the crossing point: with da = 3 and db = -1 it lies 3 / 4 of the way
      // from a to b.
      const D3DXVECTOR3 point = a + (b - a) * (da / (da - db));
      // Crossings behind the near plane would project wrongly and are dropped. The others may lie
      // beyond another side, hence the clamp to the viewport.
      if (D3DXPlaneDotCoord(&planes[4], &point) > 0.0f) include(point, true);
    }
  }
}

bool GeomObject::RenderMesh(IDirect3DDevice9* device, unsigned index) {
  // An octree cull counts only while culling is allowed for this object.
  if (m_Meshes.empty() || !m_bVisible || (m_bOctreeCulled && m_bOctreeCullingAllowed)) return false;
  if (index >= m_Meshes.size() || !device) return false;
  CRenderManager* manager = CRenderManager::GetInstance();
  g_pCurrentGeomObject = this;
  // The world transform and the current object are set before the visibility tests, and stay set
  // even when the mesh is then skipped.
  manager->SetTransform(D3DTS_WORLD, &m_WorldMatrix);
  Mesh* mesh = m_Meshes[index];
  if (mesh->m_bTestVisibility) {
    if (!mesh->IsInFrustum(true)) return false;
    if (mesh->IsOccluded(device)) return false;
  }

  // The push comes after the last early return, so each push is matched by the pop at the end.
  manager->PushStates();
  // Depth writing is set for every draw; the states below are overridden only when their flag is
  // on.
  manager->SetRenderState(D3DRS_ZWRITEENABLE, m_dwZWrite);
  if (m_bAmbient) manager->SetRenderState(D3DRS_AMBIENT, m_dwAmbient);
  if (m_bSrcBlend) manager->SetRenderState(D3DRS_SRCBLEND, m_dwSrcBlend);
  if (m_bDestBlend) manager->SetRenderState(D3DRS_DESTBLEND, m_dwDestBlend);
  if (m_bFogColor) manager->SetRenderState(D3DRS_FOGCOLOR, m_dwFogColor);
  if (m_bAlphaTest) manager->SetRenderState(D3DRS_ALPHATESTENABLE, m_dwAlphaTest);
  if (m_bFogEnable) manager->SetRenderState(D3DRS_FOGENABLE, m_bFogEnableValue ? TRUE : FALSE);
  if (m_bDepthBias) manager->SetRenderState(D3DRS_DEPTHBIAS, m_dwDepthBias);
  if (m_bAlphaBlend) manager->SetRenderState(D3DRS_ALPHABLENDENABLE, m_bAlphaBlendValue ? 1 : 0);
  if (m_bFogDensity) {
    DWORD bits;
    // Direct3D expects the float's bit pattern in the DWORD. A numeric cast would turn 0.5 into 0,
    // whereas its bits are 0x3F000000.
    std::memcpy(&bits, &m_fFogDensity, sizeof(bits));
    manager->SetRenderState(D3DRS_FOGDENSITY, bits);
  }
  // Custom states come last, so they win over the named overrides above.
  for (const auto& state : m_CustomRenderStates) manager->SetRenderState(state.first, state.second);

  // Lights that must not light this object, switched off for this draw only.
  std::set<int> switchedOff;
  // Switches off a light that is on in a valid device slot and remembers the slot. Lights that
  // were already off are not recorded, so the restore loop cannot turn them on by mistake. The
  // manager's table and count change only when the device call succeeds.
  auto switchOff = [&](Light* light) {
    const int slot = light->m_iDeviceLightIndex;
    if (!light->m_bEnabled || slot < 0 || slot >= CRenderManager::kLights) return;
    if (!manager->m_Lights[slot].m_bEnabled) return;
    if (SUCCEEDED(device->LightEnable(slot, FALSE))) {
      manager->m_Lights[slot].m_bEnabled = FALSE;
      --manager->m_iEnabledLights;
      switchedOff.insert(slot);
    }
  };
  if (m_bExcludeLights)
    for (Light* light : m_ExcludedLights) switchOff(light);
  if (m_bLightRangeCulling && manager->m_pLightSystem) {
    bool perLight = true;
    // Range culling is applied only if every mesh of the object has a material whose effect sets
    // m_bOmniPass; one exception turns it off for the object.
    for (Mesh* m : m_Meshes)
      perLight = perLight && m->GetMaterial() && m->GetMaterial()->GetEffect().m_bOmniPass;
    if (perLight)
      for (Light* light : manager->m_pLightSystem->GetLights()) {
        // Directional lights have no position or range to test, so they are left on.
        if (!light->m_bEnabled || light->m_Light.Type == D3DLIGHT_DIRECTIONAL) continue;
        const D3DXVECTOR3 centre(light->m_Light.Position.x, light->m_Light.Position.y,
                                 light->m_Light.Position.z);
        // The box is in local space and the light in world space; the world matrix passed along
        // connects the two.
        if (!LightReachesBox(m_LocalBoxMin, m_LocalBoxMax, light->m_Light.Range, m_WorldMatrix, centre))
          switchOff(light);
      }
  }

  mesh->Render(device);

  // A slot that something has switched on again during the draw is left alone, so the enabled
  // count is not raised twice.
  for (int slot : switchedOff)
    if (!manager->m_Lights[slot].m_bEnabled && SUCCEEDED(device->LightEnable(slot, TRUE))) {
      manager->m_Lights[slot].m_bEnabled = TRUE;
      ++manager->m_iEnabledLights;
    }
  manager->PopStates();
  return true;
}

// Copies the object under its name plus suffix, with optional copies of materials and children.
// With attach false the clone is kept out of the hierarchy, and the same flag is passed on to the
// children's clones.
GeomObject* GeomObject::Clone(const std::string& suffix, Scene* scene, Object* newParent, bool cloneMaterials,
                              bool cloneMeshes, bool attach, bool recursive) {
  GeomObject* clone = new GeomObject(*this, m_Name + suffix, cloneMeshes);
  if (cloneMaterials && scene) {
    for (Mesh* mesh : clone->m_Meshes) {
      Material* source = mesh->GetMaterial();
      const std::string name = (source ? source->GetName() : std::string()) + suffix;
      // The new name is looked up first, so meshes that share a material also share its copy: the
      // first mesh adds it to the scene and the second finds it there.
      std::shared_ptr<Material> material = scene->GetMaterialShared(name);
      if (!material && source) {
        material = std::make_shared<Material>(*source, name);
        scene->AddMaterial(material);
      }
      // Without a source material or an existing one of that name, the mesh keeps what it has.
      if (!material) continue;
      mesh->SetMaterial(material);
      mesh->ResetMaterialState();
    }
  }
  if (attach) {
    // Without a given parent the clone becomes a sibling of the original.
    Object* parent = newParent ? newParent : m_pParent;
    if (parent) parent->AddChild(clone);
  } else if (clone->m_pParent) {
    // An unattached clone is not part of the hierarchy until its owner places it.
    clone->m_pParent->RemoveChild(clone);
    clone->m_pParent = nullptr;
  }
  if (recursive) {
    // The list is copied because attaching clones can add to m_Children during the loop. When
    // newParent is this object, the clone itself is among the children, and the test against clone
    // stops it from being cloned again.
    const std::vector<Object*> children = m_Children;
    for (Object* child : children)
      if (child->GetType() == OT_GEOM_OBJECT && child != clone)
        static_cast<GeomObject*>(child)->Clone(suffix, scene, clone, cloneMaterials, cloneMeshes, attach,
                                               true);
  }
  // Without a scene the returned pointer is not handed to one, so the caller has to keep track of
  // the clone.
  if (scene) {
    if (attach)
      scene->AddObject(clone);
    else
      scene->KeepObject(clone);
  }
  return clone;
}
