/*
 * Checks the camera from its matrices to its effect on the device: the view built from the world
 * matrix, the projection built from fields or read back from a pack, and the frustum planes taken
 * from both. UpdateViewMatrix works from m_WorldMatrix, so many tests write that matrix directly
 * and need no hierarchy pass. Apply then hands view and projection to the render manager and the
 * device, and leaves the camera and its planes in process-wide variables that the tests read.
 * Those variables hold what the last applied camera left, which is why the order of Apply calls
 * matters and why a destroyed camera must be withdrawn from them.
 */
#include <Engine/Graphics/RenderManager.h>
#include <Engine/Scene/Camera.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "SceneModelFixture.h"

namespace {

// The point is taken with w = 1 and the result is divided by w, so translation counts.
D3DXVECTOR3 Transform(const D3DXVECTOR3& p, const D3DXMATRIX& m) {
  D3DXVECTOR3 out;
  D3DXVec3TransformCoord(&out, &p, &m);
  return out;
}

void ExpectVectorNear(const D3DXVECTOR3& a, const D3DXVECTOR3& b, float tolerance = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

// The coefficients are compared as they are, without normalising, so a plane with the right
// position but another scale fails too.
void ExpectPlaneNear(const D3DXPLANE& a, const D3DXPLANE& b, const char* what) {
  EXPECT_NEAR(a.a, b.a, 1e-4) << what;
  EXPECT_NEAR(a.b, b.b, 1e-4) << what;
  EXPECT_NEAR(a.c, b.c, 1e-4) << what;
  EXPECT_NEAR(a.d, b.d, 1e-4) << what;
}

// The matrix is written row by row, so index 5 is _22, 10 is _33 and 14 is _43. A count below 16
// produces a pack with a truncated matrix.
ScenePack::Camera PackCamera(const D3DXMATRIX& projection, int values = 16) {
  ScenePack::Camera c;
  c.mutable_object()->set_name("cam");
  for (int i = 0; i < values; ++i) c.mutable_projectionmatrix()->add_values(projection[i]);
  return c;
}

class Cameras : public SceneModelTest {};

TEST_F(Cameras, ViewLooksDownMinusLocalZWithYUp) {
  Camera cam("cam");
  cam.m_WorldMatrix = Translation(1, 2, 3);
  cam.UpdateViewMatrix();
  // The camera looks along its local -Z, yet view space has +z ahead as in a left-handed Direct3D
  // projection: a point 3 below the camera gets view z = +3.
  ExpectVectorNear(Transform(D3DXVECTOR3(1, 2, 0), cam.m_ViewMatrix), D3DXVECTOR3(0, 0, 3));  // below: ahead
  ExpectVectorNear(Transform(D3DXVECTOR3(2, 2, 3), cam.m_ViewMatrix), D3DXVECTOR3(1, 0, 0));
  ExpectVectorNear(Transform(D3DXVECTOR3(1, 3, 3), cam.m_ViewMatrix), D3DXVECTOR3(0, 1, 0));
  D3DXVECTOR3 dir, up;
  ExpectVectorNear(*cam.GetDirection(&dir), D3DXVECTOR3(0, 0, -1));
  ExpectVectorNear(*cam.GetUpVector(&up), D3DXVECTOR3(0, 1, 0));
  EXPECT_FLOAT_EQ(cam.GetPosition()->z, 3.0f);

  // A turned camera: its view undoes its world placement.
  D3DXMATRIX rot;
  D3DXMatrixRotationYawPitchRoll(&rot, 0.3f, 0.7f, -0.2f);
  cam.m_WorldMatrix = rot * Translation(-4, 6, 2);
  cam.UpdateViewMatrix();
  ExpectVectorNear(Transform(D3DXVECTOR3(-4, 6, 2), cam.m_ViewMatrix), D3DXVECTOR3(0, 0, 0));
  // The third row of the rotation is the camera's local Z in the world, so the position minus that
  // row lies one unit ahead and must land on (0, 0, 1).
  const D3DXVECTOR3 ahead(-4 - rot._31, 6 - rot._32, 2 - rot._33);
  ExpectVectorNear(Transform(ahead, cam.m_ViewMatrix), D3DXVECTOR3(0, 0, 1));
  ExpectVectorNear(*cam.GetUpVector(&up), D3DXVECTOR3(rot._21, rot._22, rot._23));
}

TEST_F(Cameras, MirroredViewReflectsAcrossTheGroundAndFlipsY) {
  Camera cam("cam");
  cam.m_WorldMatrix = Translation(1, 2, 3);
  cam.m_bReflection = true;
  cam.UpdateViewMatrix();
  // The mirrored view acts like a camera at (1, 2, -3), the image of (1, 2, 3) in the plane z = 0,
  // looking up. That image point is therefore the view origin, and points on the ground lie 3
  // ahead of it.
  ExpectVectorNear(Transform(D3DXVECTOR3(1, 2, -3), cam.m_ViewMatrix), D3DXVECTOR3(0, 0, 0));
  ExpectVectorNear(Transform(D3DXVECTOR3(2, 2, 0), cam.m_ViewMatrix), D3DXVECTOR3(1, 0, 3));
  // World +Y comes out as view -Y. The reflection alone would change the handedness of the view
  // and with it the winding of triangles; the flip in Y restores it.
  ExpectVectorNear(Transform(D3DXVECTOR3(1, 3, 0), cam.m_ViewMatrix), D3DXVECTOR3(0, -1, 3));
  ExpectVectorNear(cam.m_UpVector, D3DXVECTOR3(0, -1, 0));
}

TEST_F(Cameras, SingularWorldKeepsThePreviousView) {
  Camera cam("cam");
  cam.m_WorldMatrix = Translation(1, 2, 3);
  cam.UpdateViewMatrix();
  const D3DXMATRIX view = cam.m_ViewMatrix;
  // A scale of zero gives a matrix with no inverse, so no view can be derived from it, and the
  // last usable one has to stay.
  D3DXMatrixScaling(&cam.m_WorldMatrix, 0, 0, 0);
  cam.UpdateViewMatrix();
  ExpectMatrixNear(cam.m_ViewMatrix, view);
}

TEST_F(Cameras, NameDefaults) {
  Camera cam("cam");
  // The default field of view is a quarter turn, pi / 2, and the default aspect ratio is 4 / 3.
  EXPECT_FLOAT_EQ(cam.m_fFOV, 1.5707964f);
  EXPECT_FLOAT_EQ(cam.m_fNear, 10.0f);
  EXPECT_FLOAT_EQ(cam.m_fFar, 10000.0f);
  EXPECT_FLOAT_EQ(cam.m_fAspect, 1.3333334f);
  EXPECT_FALSE(cam.m_bOrthographic);
  EXPECT_FALSE(cam.m_bReflection);
  D3DXMATRIX expected;
  D3DXMatrixPerspectiveFovLH(&expected, 1.5707964f, 1.3333334f, 10.0f, 10000.0f);
  ExpectMatrixNear(cam.m_ProjectionMatrix, expected);
  D3DXMATRIX flip;
  D3DXMatrixScaling(&flip, 1, -1, 1);
  ExpectMatrixNear(cam.m_FlipMatrix, flip);
  // The mirror matrix negates z, which is a reflection in the ground plane.
  ExpectVectorNear(Transform(D3DXVECTOR3(1, 2, 3), cam.m_MirrorMatrix), D3DXVECTOR3(1, 2, -3));
}

TEST_F(Cameras, PackPerspectiveAndOrthographicProjections) {
  D3DXMATRIX persp;
  D3DXMatrixPerspectiveFovLH(&persp, 0.9f, 1.5f, 2.0f, 500.0f);
  Camera p(PackCamera(persp));
  EXPECT_FALSE(p.m_bOrthographic);
  EXPECT_NEAR(p.m_fFOV, 0.9f, 1e-5);
  EXPECT_NEAR(p.m_fAspect, 1.5f, 1e-5);
  EXPECT_NEAR(p.m_fNear, 2.0f, 1e-3);
  // For this matrix _33 is 500 / 498, about 1.004, and _43 is about -2.008. Near is 2.008 / 1.004
  // = 2, but far is 2.008 / 0.004 = 500, and that small divisor magnifies rounding, hence the wide
  // tolerance.
  EXPECT_NEAR(p.m_fFar, 500.0f, 0.5);
  ExpectMatrixNear(p.m_ProjectionMatrix, persp, 1e-3f);

  D3DXMATRIX ortho;
  // Here _11 = 2 / 20, _22 = 2 / 10, _33 = 1 / 100 and _43 = -1 / 100, from which the width, the
  // height, near = 1 and far = 1 + 100 can be recovered.
  D3DXMatrixOrthoLH(&ortho, 20.0f, 10.0f, 1.0f, 101.0f);
  Camera o(PackCamera(ortho));
  EXPECT_TRUE(o.m_bOrthographic);
  EXPECT_NEAR(o.m_fOrthoWidth, 20.0f, 1e-4);
  EXPECT_NEAR(o.m_fOrthoHeight, 10.0f, 1e-4);
  EXPECT_NEAR(o.m_fNear, 1.0f, 1e-4);
  EXPECT_NEAR(o.m_fFar, 101.0f, 1e-3);
  ExpectMatrixNear(o.m_ProjectionMatrix, ortho);
}

// One damaged projection: how many matrix values the pack holds, and which row-major element is
// overwritten with what. The value is ignored while element is -1.
struct BadProjection {
  const char* name;
  int values;
  int element;  // -1: none changed
  float value;
};

class UnusableProjection : public SceneModelTest, public testing::WithParamInterface<BadProjection> {};

TEST_P(UnusableProjection, KeepsTheDefaults) {
  D3DXMATRIX persp;
  D3DXMatrixPerspectiveFovLH(&persp, 0.9f, 1.5f, 2.0f, 500.0f);
  if (GetParam().element >= 0) persp[GetParam().element] = GetParam().value;
  Camera cam(PackCamera(persp, GetParam().values));
  // A rejected matrix must leave no half-read state: the fields below are those of a camera built
  // from a name alone.
  EXPECT_FALSE(cam.m_bOrthographic);
  EXPECT_FLOAT_EQ(cam.m_fFOV, 1.5707964f);
  EXPECT_FLOAT_EQ(cam.m_fNear, 10.0f);
  EXPECT_FLOAT_EQ(cam.m_fFar, 10000.0f);
  EXPECT_FLOAT_EQ(cam.m_fAspect, 1.3333334f);
  // Guards against a NaN or an infinity slipping from the pack into the projection even though the
  // fields look right.
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isfinite(cam.m_ProjectionMatrix[i]));
}

// The damaged elements are those that recovering the fields divides by or depends on. A depth
// scale of 1 makes the divisor for far zero, and _43 = +2 with _33 = 1.004 would put near at about
// -2.
INSTANTIATE_TEST_SUITE_P(
    Cameras, UnusableProjection,
    testing::Values(BadProjection{"FifteenValues", 15, -1, 0}, BadProjection{"NoValues", 0, -1, 0},
                    BadProjection{"ZeroXScale", 16, 0, 0.0f}, BadProjection{"ZeroYScale", 16, 5, 0.0f},
                    BadProjection{"ZeroDepthScale", 16, 10, 0.0f},
                    BadProjection{"DepthScaleOne", 16, 10, 1.0f},
                    BadProjection{"NotANumber", 16, 14, std::numeric_limits<float>::quiet_NaN()},
                    BadProjection{"NegativeNear", 16, 14, 2.0f},
                    BadProjection{"InfiniteScale", 16, 0, INFINITY}),
    [](const testing::TestParamInfo<BadProjection>& info) { return std::string(info.param.name); });

TEST_F(Cameras, MaximumAspectRatioNarrowsTheVerticalFieldOfView) {
  SetCameraMaxAspectRatio(3.5555556f);
  // Zero and negative limits are ignored, so the 32 / 9 set first remains in force for the rest of
  // the test.
  SetCameraMaxAspectRatio(0.0f);
  SetCameraMaxAspectRatio(-2.0f);
  EXPECT_FLOAT_EQ(GetCameraMaxAspectRatio(), 3.5555556f);
  Camera cam("cam");
  cam.SetFOV(1.0f);
  // Up to and including the limit, the vertical scale stays 1 / tan(0.5) = 1.83 and a wider
  // picture simply shows more at the sides.
  for (float aspect : {4.0f / 3.0f, 16.0f / 9.0f, 32.0f / 9.0f}) {
    cam.SetAspectRatio(aspect);
    EXPECT_NEAR(cam.m_ProjectionMatrix._22, 1.0f / std::tan(0.5f), 1e-4) << aspect;
  }
  cam.SetAspectRatio(48.0f / 9.0f);
  // 48 / 9 is 1.5 times the limit, so the tangent of the half angle shrinks by 2 / 3: 0.546
  // becomes 0.364 and the angle falls from 1 to about 0.70. The horizontal scale then equals the
  // one at the limit, 1.83 / 3.56 = 0.515.
  const float narrowed = 2.0f * std::atan(std::tan(0.5f) * 2.0f / 3.0f);
  EXPECT_NEAR(cam.m_ProjectionMatrix._22, 1.0f / std::tan(narrowed / 2.0f), 1e-4);
  EXPECT_NEAR(cam.m_ProjectionMatrix._11, cam.m_ProjectionMatrix._22 / (48.0f / 9.0f), 1e-4);
  EXPECT_FLOAT_EQ(cam.m_fFOV, 1.0f);  // the stored field of view stays
}

// Apply writes to a device, so these tests create one on top of the common set-up.
class CameraApply : public SceneModelTest {
 protected:
  void SetUp() override {
    SceneModelTest::SetUp();
    MakeDevice();
  }
};

TEST_F(CameraApply, SetsTransformsAndTheSixPlanes) {
  Camera cam("cam");
  cam.SetFOV(1.5707964f);
  cam.SetAspectRatio(1.0f);
  cam.SetNearPlane(1.0f);
  cam.SetFarPlane(101.0f);
  CRenderManager* rm = CRenderManager::GetInstance();
  // Cleared first, so that finding it set afterwards proves that Apply raised it.
  rm->m_bTransformsChanged = false;
  cam.Apply(m_pDevice);
  EXPECT_EQ(g_pCurrentCamera, &cam);
  EXPECT_TRUE(rm->m_bTransformsChanged);
  ExpectMatrixNear(*rm->GetTransform(D3DTS_VIEW), cam.m_ViewMatrix);
  ExpectMatrixNear(*rm->GetTransform(D3DTS_PROJECTION), cam.m_ProjectionMatrix);
  D3DMATRIX deviceView, deviceProjection;
  ASSERT_EQ(m_pDevice->GetTransform(D3DTS_VIEW, &deviceView), D3D_OK);
  ASSERT_EQ(m_pDevice->GetTransform(D3DTS_PROJECTION, &deviceProjection), D3D_OK);
  ExpectMatrixNear(D3DXMATRIX(deviceView), cam.m_ViewMatrix);
  ExpectMatrixNear(D3DXMATRIX(deviceProjection), cam.m_ProjectionMatrix);

  // At the origin looking down -Z, 90 degrees, square, near 1, far 101.
  const D3DXPLANE expected[6] = {{1, 0, -1, 0}, {-1, 0, -1, 0},         {0, -1, -1, 0},
                                 {0, 1, -1, 0}, {0, 0, -1.01f, -1.01f}, {0, 0, 0.01f, 1.01f}};
  // Same order as the expected planes, whose normals point inward. With near 1 and far 101, _33 is
  // 1.01 and _43 is -1.01; view depth is -z, so near reads -1.01z - 1.01 and far, which is w minus
  // that, reads 0.01z + 1.01.
  const char* names[6] = {"left", "right", "top", "bottom", "near", "far"};
  for (int i = 0; i < 6; ++i) {
    ExpectPlaneNear(cam.m_FrustumPlanes[i], expected[i], names[i]);
    ExpectPlaneNear(g_FrustumPlanes[i], expected[i], names[i]);
  }
  struct Probe {
    D3DXVECTOR3 p;
    int outside;  // the plane it fails, -1 inside
  };
  // At 90 degrees the half width equals the depth, so at depth 10 the edge is at 10 and a point at
  // 11 misses by 1. The near probe gives 0.505 - 1.01 and the far one -1.02 + 1.01, both below
  // zero.
  const Probe probes[] = {{{0, 0, -10}, -1},  {{-11, 0, -10}, 0}, {{11, 0, -10}, 1}, {{0, 11, -10}, 2},
                          {{0, -11, -10}, 3}, {{0, 0, -0.5f}, 4}, {{0, 0, -102}, 5}};
  for (const Probe& probe : probes) {
    for (int i = 0; i < 6; ++i) {
      const bool in = D3DXPlaneDotCoord(&g_FrustumPlanes[i], &probe.p) >= 0.0f;
      // A probe has to fail its own plane and pass the other five, which catches swapped planes as
      // well as reversed ones.
      EXPECT_EQ(in, i != probe.outside)
          << names[i] << " at " << probe.p.x << "," << probe.p.y << "," << probe.p.z;
    }
  }
}

TEST_F(CameraApply, PlanesFollowTheCameraAppliedLastAlsoWhenMirrored) {
  Camera a("a"), b("b");
  a.m_WorldMatrix = Translation(0, 0, 5);
  b.m_WorldMatrix = Translation(0, 0, 5);
  // Both cameras stand at the same place, so the mirror flag alone accounts for the difference in
  // what they see.
  b.m_bReflection = true;
  a.Apply(m_pDevice);
  b.Apply(m_pDevice);
  EXPECT_EQ(g_pCurrentCamera, &b);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(g_FrustumPlanes[i], b.m_FrustumPlanes[i]);
  // The mirrored camera sees the point below the ground's mirror image: (0, 0, 6) maps onto (0, 0, -6),
  // 11 below the camera, so it lies between the planes; (0, 0, -6) itself lies behind it.
  const D3DXVECTOR3 above(0, 0, 6), below(0, 0, -6);
  bool aboveInside = true, belowInside = true;
  for (int i = 0; i < 6; ++i) {
    aboveInside = aboveInside && D3DXPlaneDotCoord(&g_FrustumPlanes[i], &above) >= 0.0f;
    belowInside = belowInside && D3DXPlaneDotCoord(&g_FrustumPlanes[i], &below) >= 0.0f;
  }
  EXPECT_TRUE(aboveInside);
  EXPECT_FALSE(belowInside);
  // The plain camera sees the point below it.
  a.Apply(m_pDevice);
  // The flag is accumulated with a logical and; left at false from the loop above it could never
  // become true again.
  belowInside = true;
  for (int i = 0; i < 6; ++i)
    belowInside = belowInside && D3DXPlaneDotCoord(&g_FrustumPlanes[i], &below) >= 0.0f;
  EXPECT_TRUE(belowInside);
}

TEST_F(CameraApply, SetPositionMovesTheLocalPositionAndUpdatesChildren) {
  Camera cam("cam");
  Object child("child");
  cam.AddChild(&child);
  cam.m_WorldMatrix = Translation(0, 0, 7);
  cam.SetPosition(D3DXVECTOR3(3, 4, 5));
  EXPECT_FLOAT_EQ(cam.GetLocalPosition()->x, 3.0f);
  EXPECT_FLOAT_EQ(cam.GetLocalPosition()->z, 5.0f);
  // SetPosition changed the local matrix while the world matrix still says 7. The children are
  // updated from that world matrix, so the new position reaches them only after a pass has updated
  // the camera itself.
  EXPECT_FLOAT_EQ(child.GetPosition()->z, 7.0f);  // from the camera's world matrix
}

}  // namespace

TEST_F(CameraApply, ADestroyedCameraLeavesNoProcessWidePointerBehind) {
  Camera kept("kept");
  {
    Camera gone("gone");
    gone.Apply(m_pDevice);
    // Apply has already put this camera into g_pCurrentCamera, so three pointers refer to it when
    // the scope ends, while the projection map pointer refers to a camera that lives on.
    g_pBillboardCamera = g_pEnvironmentMapCamera = &gone;
    g_pProjectionMapCamera = &kept;
  }
  EXPECT_EQ(g_pCurrentCamera, nullptr);
  EXPECT_EQ(g_pBillboardCamera, nullptr);
  EXPECT_EQ(g_pEnvironmentMapCamera, nullptr);
  EXPECT_EQ(g_pProjectionMapCamera, &kept);  // pointers at other cameras stay
  g_pProjectionMapCamera = nullptr;
}
