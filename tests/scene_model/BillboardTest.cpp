/*
 * Checks how billboard objects are turned toward a camera when the object hierarchy is updated, by
 * comparing the rows of the resulting world matrix with directions computed by hand. The fixture
 * hangs a camera and a billboard under one root, and its Update places the camera, publishes it
 * through g_pBillboardCamera and runs the hierarchy again so the billboard can react. The tests
 * set the orientation flag, or build an object whose name selects the mode, then look at facing,
 * axis lengths and position. The last test covers the inputs for which no turn takes place.
 */
#include <Engine/Scene/Camera.h>
#include <Engine/Scene/Object.h>

#include <cmath>
#include <string>

#include "SceneModelFixture.h"

namespace {

// D3DX multiplies row vectors from the left, so rows 0 to 2 are the object's local X, Y and Z axes
// in the world, scale included, and row 3 is its position.
D3DXVECTOR3 Row(const D3DXMATRIX& m, int r) {
  return D3DXVECTOR3(m.m[r][0], m.m[r][1], m.m[r][2]);
}

D3DXVECTOR3 Unit(const D3DXVECTOR3& v) {
  D3DXVECTOR3 u;
  D3DXVec3Normalize(&u, &v);
  return u;
}

void ExpectVectorNear(const D3DXVECTOR3& a, const D3DXVECTOR3& b, float tolerance = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

// A camera at (4, 5, 9), turned about Z and tilted, and an object at (1, 1, 0) turned by 0.3 about Z and
// scaled by 2, under a root.
class Billboards : public SceneModelTest {
 protected:
  Billboards() : m_Root("root"), m_Camera("cam"), m_Object("bb") {
    D3DXMATRIX tilt, turn, rot, scale;
    D3DXMatrixRotationX(&tilt, 0.4f);
    D3DXMatrixRotationZ(&turn, 1.0f);
    // With row vectors the leftmost factor applies first: the camera is tilted about X, then
    // turned about Z, then moved. The object below follows the same order with its scale first,
    // which keeps the scale out of its position.
    m_Camera.m_LocalMatrix = tilt * turn * Translation(4, 5, 9);
    D3DXMatrixRotationZ(&rot, 0.3f);
    D3DXMatrixScaling(&scale, 2, 2, 2);
    m_Object.m_LocalMatrix = scale * rot * Translation(1, 1, 0);
    m_Object.m_bBillboard = true;
    m_Root.AddChild(&m_Camera);
    m_Root.AddChild(&m_Object);
  }

  // The camera's world matrix must exist before its view matrix can be built, and the billboard
  // can turn only once the camera is published, hence two passes. A test that moves the camera has
  // to call this again, since the local matrices take effect only in a pass.
  void Update() {
    m_Root.UpdateHierarchy();  // places the camera
    m_Camera.UpdateViewMatrix();
    g_pBillboardCamera = &m_Camera;
    m_Root.UpdateHierarchy();
  }

  D3DXVECTOR3 CameraPosition() const { return D3DXVECTOR3(4, 5, 9); }

  Object m_Root;
  Camera m_Camera;
  Object m_Object;
};

TEST_F(Billboards, UprightTurnsItsYAxisToTheCameraAboutZ) {
  m_Object.m_bBillboardOrientation = true;
  Update();
  const D3DXMATRIX& w = m_Object.m_WorldMatrix;
  const D3DXVECTOR3 toCamera = CameraPosition() - D3DXVECTOR3(1, 1, 0);
  // The offset to the camera is (3, 4, 9); with the height dropped it becomes (3, 4, 0), so the
  // expected Y axis is (0.6, 0.8, 0).
  ExpectVectorNear(Unit(Row(w, 1)), Unit(D3DXVECTOR3(toCamera.x, toCamera.y, 0)));
  // Local Z stays vertical and keeps the object's scale of 2, which shows that the camera's height
  // did not tilt the object.
  ExpectVectorNear(Row(w, 2), D3DXVECTOR3(0, 0, 2));
  const D3DXVECTOR3 x = Row(w, 0);
  EXPECT_NEAR(D3DXVec3Length(&x), 2.0f, 1e-4);
  ExpectVectorNear(Row(w, 3), D3DXVECTOR3(1, 1, 0));
}

TEST_F(Billboards, FreeFacesTheCameraAndLeansTowardItsUp) {
  m_Object.m_bBillboardOrientation = false;
  Update();
  const D3DXMATRIX& w = m_Object.m_WorldMatrix;
  const D3DXVECTOR3 v = Unit(CameraPosition() - D3DXVECTOR3(1, 1, 0));
  // The offset (3, 4, 9) has length 10.3, so v is about (0.29, 0.39, 0.87), height included, and
  // the Y axis is v times the scale of 2.
  ExpectVectorNear(Row(w, 1), 2.0f * v);
  D3DXVECTOR3 up;
  m_Camera.GetUpVector(&up);
  const D3DXVECTOR3 s = Row(w, 2);
  EXPECT_NEAR(D3DXVec3Dot(&s, &v), 0.0f, 1e-4);
  // Being at right angles to v still leaves Z free to spin around it. The positive product with
  // the camera's up vector picks the side, so a billboard standing on its head would fail here.
  EXPECT_GT(D3DXVec3Dot(&s, &up), 0.1f);
  EXPECT_NEAR(D3DXVec3Length(&s), 2.0f, 1e-4);
  ExpectVectorNear(Row(w, 3), D3DXVECTOR3(1, 1, 0));
}

// A non-uniform scale of the object applies before the turn: each local axis keeps its length and the
// facing is that of the unscaled object, wherever the camera is.
TEST_F(Billboards, NonUniformScaleKeepsItsProportionsAndFacing) {
  D3DXMATRIX rot, scale;
  D3DXMatrixRotationZ(&rot, 0.3f);
  D3DXMatrixScaling(&scale, 1.0f, 3.0f, 0.5f);
  m_Object.m_LocalMatrix = scale * rot * Translation(1, 1, 0);
  // The cameras stand on different sides of the object at (1, 1, 0), the last one below it, so a
  // wrong sign in one quadrant cannot pass unnoticed.
  const D3DXVECTOR3 cameras[] = {{4, 5, 9}, {-6, 2, 3}, {1, -8, -2}};
  for (bool upright : {true, false}) {
    for (const D3DXVECTOR3& at : cameras) {
      SCOPED_TRACE(std::string(upright ? "upright" : "free") + " camera at " + std::to_string(at.x));
      m_Object.m_bBillboardOrientation = upright;
      D3DXMATRIX tilt, turn;
      D3DXMatrixRotationX(&tilt, 0.4f);
      D3DXMatrixRotationZ(&turn, 1.0f);
      m_Camera.m_LocalMatrix = tilt * turn * Translation(at.x, at.y, at.z);
      Update();
      const D3DXMATRIX& w = m_Object.m_WorldMatrix;
      const D3DXVECTOR3 x = Row(w, 0), y = Row(w, 1), zr = Row(w, 2);
      EXPECT_NEAR(D3DXVec3Length(&x), 1.0f, 1e-4);
      EXPECT_NEAR(D3DXVec3Length(&y), 3.0f, 1e-4);
      EXPECT_NEAR(D3DXVec3Length(&zr), 0.5f, 1e-4);
      // Right angles between the axes prove that the scale came before the turn; scaling 1, 3, 0.5
      // after a turn would shear them.
      EXPECT_NEAR(D3DXVec3Dot(&x, &y), 0.0f, 1e-4);
      EXPECT_NEAR(D3DXVec3Dot(&y, &zr), 0.0f, 1e-4);
      const D3DXVECTOR3 toCamera = at - D3DXVECTOR3(1, 1, 0);
      if (upright) {
        ExpectVectorNear(Unit(y), Unit(D3DXVECTOR3(toCamera.x, toCamera.y, 0)));
        ExpectVectorNear(zr, D3DXVECTOR3(0, 0, 0.5f));
      } else {
        ExpectVectorNear(Unit(y), Unit(toCamera));
      }
      ExpectVectorNear(Row(w, 3), D3DXVECTOR3(1, 1, 0));
    }
  }
}

TEST_F(Billboards, UpAlignedPointsItsYAxisAgainstTheCameraUp) {
  // This mode comes from the name: the constructor that takes pack properties reads the "bb3_"
  // prefix and sets the billboard flags, so none is set here.
  ScenePack::ObjectProperties p;
  p.set_name("bb3_sign");
  Object sign(p);
  sign.m_LocalMatrix = m_Object.m_LocalMatrix;
  m_Root.AddChild(&sign);
  Update();
  const D3DXMATRIX& w = sign.m_WorldMatrix;
  const D3DXVECTOR3 up = Row(m_Camera.m_WorldMatrix, 1);  // the camera's local Y in the world
  // Camera up is about (-0.78, 0.50, 0.39). Flattened and normalised it is (-0.84, 0.54, 0), so
  // the sign's Y axis has to be (0.84, -0.54, 0), wherever the camera stands.
  ExpectVectorNear(Unit(Row(w, 1)), -Unit(D3DXVECTOR3(up.x, up.y, 0)));
  ExpectVectorNear(Row(w, 2), D3DXVECTOR3(0, 0, 2));
  ExpectVectorNear(Row(w, 3), D3DXVECTOR3(1, 1, 0));
}

TEST_F(Billboards, NoCameraOrADegenerateCaseLeavesTheWorldMatrix) {
  m_Object.m_bBillboardOrientation = true;
  m_Root.UpdateHierarchy();  // no billboard camera yet
  // The root has an identity world matrix, so an object that was not turned has a world matrix
  // equal to its local one.
  const D3DXMATRIX plain = m_Object.m_LocalMatrix;
  ExpectMatrixNear(m_Object.m_WorldMatrix, plain);
  // The camera straight above the object: no horizontal direction to turn to.
  m_Camera.m_LocalMatrix = Translation(1, 1, 50);
  // The offset is (0, 0, 49), whose horizontal part has length zero and cannot be normalised; the
  // object must keep its own 0.3 turn instead of picking up invalid numbers.
  Update();
  ExpectMatrixNear(m_Object.m_WorldMatrix, plain);
}

}  // namespace
