// D3DX math against values worked out by hand or independently (Rodrigues' formula, exact fractions).
#include <d3dx9math.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// Within a few ULPs of the expected value, or 1e-6 absolute near zero.
::testing::AssertionResult Close(float actual, float expected, float absTol = 1e-6f, int ulps = 8) {
  // The absolute test comes first because the spacing of floats shrinks toward zero, where a few
  // ULPs would be too strict. A NaN fails both comparisons and is reported as a failure.
  if (std::fabs(actual - expected) <= absTol) return ::testing::AssertionSuccess();
  // Distance from |expected| to the next float up. For 34 it is 2^-18, about 3.8e-6, so 8 steps
  // allow about 3.1e-5. The wider of the two bounds decides, so a small absTol does not tighten
  // the check for large values.
  const float ulp =
      std::nextafter(std::fabs(expected), std::numeric_limits<float>::infinity()) - std::fabs(expected);
  if (std::fabs(actual - expected) <= ulps * ulp) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << actual << " is not close to " << expected;
}

// tol sets just the absolute bound; the 8 ULP allowance of Close still applies.
void ExpectVec(const D3DXVECTOR3& v, float x, float y, float z, float tol = 1e-6f) {
  EXPECT_TRUE(Close(v.x, x, tol)) << "x";
  EXPECT_TRUE(Close(v.y, y, tol)) << "y";
  EXPECT_TRUE(Close(v.z, z, tol)) << "z";
}

void ExpectMatrix(const D3DXMATRIX& m, const float (&e)[16], float tol = 1e-6f) {
  // The expected values are in row-major order: element 6 is row 1, column 2.
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(Close(m.m[i / 4][i % 4], e[i], tol)) << "element " << i;
}

void ExpectIdentity(const D3DXMATRIX& m, float tol) {
  // Uses a purely absolute bound, so a tol of 0 demands an exact identity.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(m.m[i][j], i == j ? 1.0f : 0.0f, tol) << i << "," << j;
}

D3DXVECTOR3 Coord(const D3DXVECTOR3& v, const D3DXMATRIX& m) {
  // Treats v as a row vector with w = 1, multiplies it by m and divides the result by its w.
  D3DXVECTOR3 r;
  D3DXVec3TransformCoord(&r, &v, &m);
  return r;
}

D3DXMATRIX Identity() {
  D3DXMATRIX m;
  // The D3DX functions return their output pointer, so this dereference copies the local matrix
  // before it goes out of scope. The other matrix helpers below rely on the same thing.
  return *D3DXMatrixIdentity(&m);
}

TEST(D3DXMatrixType, ElementsAliasAndRowMajorLayout) {
  // Each value tells its place: zero-based row i, column j holds 4 * i + j + 1. So _23, which
  // counts from one, and m[1][2] both hold 7.
  D3DXMATRIX m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  EXPECT_EQ(m._23, 7.0f);
  EXPECT_EQ(m.m[1][2], 7.0f);
  EXPECT_EQ(m(1, 2), 7.0f);
  // Written through the call operator and read back through _41 and the float pointer, which shows
  // that all of them reach the same storage.
  m(3, 0) = 42.0f;
  EXPECT_EQ(m._41, 42.0f);
  const float* f = m;
  EXPECT_EQ(f[4], 5.0f);
  EXPECT_EQ(f[12], 42.0f);
  // No padding is allowed: 16 floats are 64 bytes and 3 are 12, so arrays of these types can be
  // used as packed float data.
  EXPECT_EQ(sizeof(D3DXMATRIX), 64u);
  EXPECT_EQ(sizeof(D3DXVECTOR3), 12u);
  EXPECT_EQ(sizeof(D3DXCOLOR), 16u);
  const D3DXMATRIX fromArray(f);
  EXPECT_EQ(fromArray, m);
}

TEST(D3DXMatrixType, OperatorsMatchFunctions) {
  const D3DXMATRIX a(1, 2, 0, 0, 0, 1, 3, 0, 4, 0, 1, 0, 1, 1, 1, 1);
  const D3DXMATRIX b(2, 0, 0, 1, 0, 2, 0, 0, 1, 0, 2, 0, 0, 3, 0, 1);
  // a x b worked out by hand (row i of a times column j of b).
  const float ab[16] = {2, 4, 0, 1, 3, 2, 6, 0, 9, 0, 2, 4, 3, 5, 2, 2};
  ExpectMatrix(a * b, ab);
  D3DXMATRIX c = a;
  c *= b;
  // Exact comparison works here because all the values are small integers, which floats hold
  // without rounding.
  EXPECT_EQ(c, a * b);
  D3DXMATRIX f;
  D3DXMatrixMultiply(&f, &a, &b);
  EXPECT_EQ(f, a * b);
  // Output may alias an input.
  D3DXMATRIX alias = a;
  // Writing results straight into the output would destroy entries of a row that its later columns
  // still need.
  D3DXMatrixMultiply(&alias, &alias, &b);
  EXPECT_EQ(alias, a * b);
  alias = b;
  // The same with the second input, whose entries are needed again for each row of the result.
  D3DXMatrixMultiply(&alias, &a, &alias);
  EXPECT_EQ(alias, a * b);

  const D3DXMATRIX sum = a + b;
  EXPECT_EQ(sum._11, 3.0f);
  EXPECT_EQ(sum._42, 4.0f);
  const D3DXMATRIX diff = a - b;
  EXPECT_EQ(diff._14, -1.0f);
  EXPECT_EQ((2.0f * a)._31, 8.0f);
  EXPECT_EQ((a / 2.0f)._31, 2.0f);
  EXPECT_EQ((-a)._12, -2.0f);
  D3DXMATRIX t;
  D3DXMatrixTranspose(&t, &a);
  EXPECT_EQ(t._13, 4.0f);
  EXPECT_EQ(t._31, 0.0f);
  // Gives the transpose of a x b: _12 is the product's _21, which is 3, while the product's own
  // _12 is 4.
  D3DXMatrixMultiplyTranspose(&t, &a, &b);
  EXPECT_EQ(t._12, 3.0f);
  EXPECT_TRUE(D3DXMatrixIsIdentity(&*D3DXMatrixIdentity(&t)));
  // The identity test has no tolerance; even 1e-7 in one element must make it false.
  t._43 = 1e-7f;
  EXPECT_FALSE(D3DXMatrixIsIdentity(&t));
}

TEST(D3DXVectorTypes, OperatorsAndHelpers) {
  const D3DXVECTOR3 a(1, 2, 3), b(4, -5, 6);
  EXPECT_EQ(a + b, D3DXVECTOR3(5, -3, 9));
  EXPECT_EQ(a - b, D3DXVECTOR3(-3, 7, -3));
  EXPECT_EQ(2.0f * a, D3DXVECTOR3(2, 4, 6));
  EXPECT_EQ(a / 2.0f, D3DXVECTOR3(0.5f, 1, 1.5f));
  EXPECT_EQ(D3DXVec3Dot(&a, &b), 12.0f);
  D3DXVECTOR3 r;
  // x = 2 * 6 - 3 * -5 = 27, y = 3 * 4 - 1 * 6 = 6, z = 1 * -5 - 2 * 4 = -13.
  EXPECT_EQ(*D3DXVec3Cross(&r, &a, &b), D3DXVECTOR3(27, 6, -13));
  EXPECT_EQ(D3DXVec3LengthSq(&a), 14.0f);
  EXPECT_TRUE(Close(D3DXVec3Length(&a), 3.74165739f));
  // Computes a + (b - a) * 0.25, so y is 2 - 7 * 0.25 = 0.25.
  EXPECT_EQ(*D3DXVec3Lerp(&r, &a, &b, 0.25f), D3DXVECTOR3(1.75f, 0.25f, 3.75f));
  EXPECT_EQ(*D3DXVec3Minimize(&r, &a, &b), D3DXVECTOR3(1, -5, 3));
  EXPECT_EQ(*D3DXVec3Maximize(&r, &a, &b), D3DXVECTOR3(4, 2, 6));
  EXPECT_EQ(*D3DXVec3Scale(&r, &a, -1.0f), -a);
  // The length of b is sqrt(16 + 25 + 36) = sqrt(77) = 8.77496439.
  ExpectVec(*D3DXVec3Normalize(&r, &b), 4 / 8.77496439f, -5 / 8.77496439f, 6 / 8.77496439f);
  const D3DXVECTOR3 zero(0, 0, 0);
  // A zero vector has no direction; the result must be zero and not the NaN of a division by zero.
  EXPECT_EQ(*D3DXVec3Normalize(&r, &zero), zero);
  // Cross product aliasing its input.
  r = a;
  // The y and z results still need the old x, so the function must finish its reads before it
  // writes.
  D3DXVec3Cross(&r, &r, &b);
  EXPECT_EQ(r, D3DXVECTOR3(27, 6, -13));

  const D3DXVECTOR2 p(3, 4), q(1, -2);
  D3DXVECTOR2 r2;
  EXPECT_EQ(D3DXVec2Length(&p), 5.0f);
  // p.x * q.y - p.y * q.x = -6 - 4 = -10; the negative sign means that q lies clockwise from p.
  EXPECT_EQ(D3DXVec2CCW(&p, &q), -10.0f);
  EXPECT_EQ(*D3DXVec2Normalize(&r2, &p), D3DXVECTOR2(0.6f, 0.8f));
  const D3DXVECTOR4 u(1, 2, 3, 4), w(0, 1, 0, 1);
  D3DXVECTOR4 r4;
  EXPECT_EQ(D3DXVec4Dot(&u, &w), 6.0f);
  EXPECT_EQ(*D3DXVec4Lerp(&r4, &u, &w, 0.5f), D3DXVECTOR4(0.5f, 1.5f, 1.5f, 2.5f));
  EXPECT_EQ(D3DXVECTOR4(a, 1.0f), D3DXVECTOR4(1, 2, 3, 1));
}

// One point, the matrix to apply and the point expected afterwards; the matrix is built when the
// table is.
struct RotationCase {
  const char* name;
  D3DXMATRIX m;
  D3DXVECTOR3 in;
  D3DXVECTOR3 out;
};

// With row vectors a positive angle turns y toward z: for (1, 2, 3) and 0.5, y becomes 2 cos 0.5 -
// 3 sin 0.5 = 0.3169.
D3DXMATRIX RotX(float a) {
  D3DXMATRIX m;
  return *D3DXMatrixRotationX(&m, a);
}
// A positive angle turns z toward x, so x becomes x cos a + z sin a.
D3DXMATRIX RotY(float a) {
  D3DXMATRIX m;
  return *D3DXMatrixRotationY(&m, a);
}
// A positive angle turns x toward y, which is why the quarter turn takes (1, 0, 0) to (0, 1, 0).
D3DXMATRIX RotZ(float a) {
  D3DXMATRIX m;
  return *D3DXMatrixRotationZ(&m, a);
}
// The axis is taken by value so that callers can pass a braced list and its address can still be
// handed on. It need not have unit length.
D3DXMATRIX RotAxis(D3DXVECTOR3 axis, float a) {
  D3DXMATRIX m;
  return *D3DXMatrixRotationAxis(&m, &axis, a);
}
// The arguments are in the order yaw, pitch, roll, although the roll is applied first.
D3DXMATRIX YawPitchRoll(float y, float p, float r) {
  D3DXMATRIX m;
  return *D3DXMatrixRotationYawPitchRoll(&m, y, p, r);
}

TEST(D3DXRotation, MatchesRodrigues) {
  // Expected values from Rodrigues' formula v cos t + (k x v) sin t + k (k . v)(1 - cos t).
  const RotationCase cases[] = {
      {"X", RotX(0.5f), {1, 2, 3}, {1, 0.316888508f, 3.59159876f}},
      {"Y", RotY(0.5f), {1, 2, 3}, {2.31585918f, 2, 2.15332215f}},
      {"Z", RotZ(0.5f), {1, 2, 3}, {-0.0812685153f, 2.23459066f, 3}},
      {"Z quarter", RotZ(D3DX_PI / 2), {1, 0, 0}, {0, 1, 0}},
      // Axis (1, 2, 2) is normalised first.
      {"axis x", RotAxis({1, 2, 2}, 0.7f), {1, 0, 0}, {0.790970833f, 0.48173575f, -0.377221166f}},
      {"axis y", RotAxis({1, 2, 2}, 0.7f), {0, 1, 0}, {-0.377221166f, 0.869356771f, 0.319253813f}},
      {"axis z", RotAxis({1, 2, 2}, 0.7f), {0, 0, 1}, {0.48173575f, -0.110224646f, 0.869356771f}},
      {"axis any", RotAxis({1, 2, 2}, 0.7f), {3, -1, 2}, {3.71360517f, 0.355401188f, 0.28779623f}},
      // Roll 0.3 about z, then pitch 0.5 about x, then yaw 0.7 about y.
      {"yaw pitch roll", YawPitchRoll(0.7f, 0.5f, 0.3f), {1, 2, 3}, {2.65608413f, 0.497840051f, 2.5879282f}},
  };
  for (const RotationCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectVec(Coord(c.in, c.m), c.out.x, c.out.y, c.out.z, 2e-6f);
    D3DXVECTOR3 n;
    // A rotation has no translation and leaves w at 1, so the normal form must agree with the
    // coordinate form.
    D3DXVec3TransformNormal(&n, &c.in, &c.m);
    ExpectVec(n, c.out.x, c.out.y, c.out.z, 2e-6f);
  }
}

TEST(D3DXMatrixBuild, ScalingTranslationTransformNormalAndCoord) {
  D3DXMATRIX s, t;
  D3DXMatrixScaling(&s, 2, 3, 4);
  D3DXMatrixTranslation(&t, 10, 20, 30);
  const D3DXMATRIX st = s * t;  // scale, then move
  // 1 * 2 + 10 = 12, 1 * 3 + 20 = 23, 1 * 4 + 30 = 34. Moving first would give 22, 63 and 124, so
  // this pins the order of the product.
  ExpectVec(Coord({1, 1, 1}, st), 12, 23, 34);
  D3DXVECTOR3 n;
  const D3DXVECTOR3 one(1, 1, 1);
  // Normals skip the translation row, which leaves just the scale.
  ExpectVec(*D3DXVec3TransformNormal(&n, &one, &st), 2, 3, 4);
  D3DXVECTOR4 h;
  D3DXVec3Transform(&h, &one, &st);
  EXPECT_EQ(h, D3DXVECTOR4(12, 23, 34, 1));

  // A matrix that produces w = 2: TransformCoord divides by it, Transform does not.
  D3DXMATRIX proj = Identity();
  // Setting the last diagonal element makes w = 2 for a point, so x = 4 comes out as 4 / 2 = 2
  // after the divide.
  proj._44 = 2.0f;
  ExpectVec(Coord({4, 6, 8}, proj), 2, 3, 4);
  const D3DXVECTOR3 v(4, 6, 8);
  D3DXVec3Transform(&h, &v, &proj);
  EXPECT_EQ(h, D3DXVECTOR4(4, 6, 8, 2));
  // With w = 0 the translation row is multiplied by zero, so the four-component form treats the
  // input as a direction.
  const D3DXVECTOR4 v4(1, 1, 1, 0);
  D3DXVec4Transform(&h, &v4, &st);
  EXPECT_EQ(h, D3DXVECTOR4(2, 3, 4, 0));
  const D3DXVECTOR2 v2(1, 1);
  D3DXVECTOR2 r2;
  EXPECT_EQ(*D3DXVec2TransformCoord(&r2, &v2, &st), D3DXVECTOR2(12, 23));
  EXPECT_EQ(*D3DXVec2TransformNormal(&r2, &v2, &st), D3DXVECTOR2(2, 3));
}

TEST(D3DXMatrixBuild, ArrayFormsHonourStrides) {
  // The 12 bytes of tag after each position make the stride 24, twice the size of the vector
  // itself.
  struct Vertex {
    D3DXVECTOR3 pos;
    float tag[3];
  };
  Vertex verts[3] = {{{1, 0, 0}, {7, 7, 7}}, {{0, 1, 0}, {8, 8, 8}}, {{0, 0, 1}, {9, 9, 9}}};
  D3DXMATRIX t;
  D3DXMatrixTranslation(&t, 1, 2, 3);
  // Runs in place, with input and output stepping by the same 24 bytes; the first point becomes
  // (1, 0, 0) + (1, 2, 3) = (2, 2, 3).
  D3DXVec3TransformCoordArray(&verts[0].pos, sizeof(Vertex), &verts[0].pos, sizeof(Vertex), &t, 3);
  ExpectVec(verts[0].pos, 2, 2, 3);
  ExpectVec(verts[1].pos, 1, 3, 3);
  ExpectVec(verts[2].pos, 1, 2, 4);
  // The tags lie between the positions, so a wrong output stride or a write of four floats would
  // change them.
  EXPECT_EQ(verts[1].tag[0], 8.0f);
  EXPECT_EQ(verts[2].tag[2], 9.0f);

  D3DXVECTOR3 normals[3];
  // The strides differ: 24 bytes in, 12 out. A translation does not move normals, so the values
  // equal the positions already stored.
  D3DXVec3TransformNormalArray(normals, sizeof(D3DXVECTOR3), &verts[0].pos, sizeof(Vertex), &t, 3);
  ExpectVec(normals[2], 1, 2, 4);
  D3DXVECTOR4 out[3];
  D3DXVec3TransformArray(out, sizeof(D3DXVECTOR4), &verts[0].pos, sizeof(Vertex), &t, 3);
  // The positions are moved a second time: (2, 2, 3) + (1, 2, 3) = (3, 4, 6), with w = 1.
  EXPECT_EQ(out[0], D3DXVECTOR4(3, 4, 6, 1));
}

struct InverseCase {
  const char* name;
  D3DXMATRIX m;
  float det;
  float inv[16];  // empty when not checked element-wise
  // False leaves inv unused; the inverse is then judged by its products with m alone.
  bool checkElements;
};

TEST(D3DXMatrixInverse, KnownInversesAndDeterminants) {
  // In "scale and move" the determinant is 2 * 4 * 8 = 64, and the inverse moves by -2 * 0.5, -4 *
  // 0.25 and -8 * 0.125, each -1.
  const InverseCase cases[] = {
      // Integer matrix; inverse and determinant with exact fractions.
      {"general",
       D3DXMATRIX(2, 1, 0, 0, 1, 3, 1, 0, 0, 1, 4, 1, 5, -2, 3, 1),
       -6.0f,
       {0, 1.0f / 6, -1.0f / 6, 1.0f / 6, 1, -1.0f / 3, 1.0f / 3, -1.0f / 3, -3, 11.0f / 6, -5.0f / 6,
        5.0f / 6, 11, -7, 4, -3},
       true},
      {"scale and move",
       D3DXMATRIX(2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 2, 4, 8, 1),
       64.0f,
       {0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 0.125f, 0, -1, -1, -1, 1},
       true},
      {"rotation", YawPitchRoll(0.7f, -1.2f, 2.5f), 1.0f, {}, false},
  };
  for (const InverseCase& c : cases) {
    SCOPED_TRACE(c.name);
    D3DXMATRIX inv;
    float det = 0;
    ASSERT_EQ(D3DXMatrixInverse(&inv, &det, &c.m), &inv);
    EXPECT_TRUE(Close(det, c.det, 1e-5f));
    // The determinant has a function of its own, which must agree with the value that the
    // inversion reports.
    EXPECT_TRUE(Close(D3DXMatrixDeterminant(&c.m), c.det, 1e-5f));
    if (c.checkElements) ExpectMatrix(inv, c.inv, 1e-6f);
    // Checked from both sides; for the rotation this is the main evidence that the inverse is
    // right.
    ExpectIdentity(inv * c.m, 1e-5f);
    ExpectIdentity(c.m * inv, 1e-5f);
    // In place.
    D3DXMATRIX same = c.m;
    // The determinant pointer is optional, and the input may also be the output.
    ASSERT_NE(D3DXMatrixInverse(&same, nullptr, &same), nullptr);
    // Exact on purpose: working in place must give the same bits as writing to a separate matrix.
    EXPECT_EQ(same, inv);
  }
}

TEST(D3DXMatrixInverse, SingularGivesNullAndLeavesOutput) {
  // The second row is twice the first, so the determinant is exactly zero.
  const D3DXMATRIX singular(1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 1, 3, 0, 1, 0);
  // The temporary vector lives until the end of this statement, long enough for the constructor to
  // copy its 16 floats. The sevens show later whether the output was touched.
  D3DXMATRIX out(&std::vector<float>(16, 7.0f)[0]);
  float det = 99.0f;
  EXPECT_EQ(D3DXMatrixInverse(&out, &det, &singular), nullptr);
  // The determinant is written even when there is no inverse, replacing the 99; the matrix is left
  // alone.
  EXPECT_EQ(det, 0.0f);
  EXPECT_EQ(out._11, 7.0f);
  EXPECT_EQ(out._44, 7.0f);
  D3DXMATRIX flat;
  // A z scale of 0 leaves a row of zeros, the second way to be singular, here with no determinant
  // asked for.
  D3DXMatrixScaling(&flat, 1, 1, 0);
  EXPECT_EQ(D3DXMatrixInverse(&out, nullptr, &flat), nullptr);
}

TEST(D3DXCamera, LookAtRowsAreOrthonormalAndMapEyeAndTarget) {
  struct Case {
    const char* name;
    bool leftHanded;
    D3DXVECTOR3 eye, at, up;
  };
  // In the first two cases the target is 5 away, since at - eye is (3, 4, 0). The third has an up
  // vector that is neither unit length nor square to the view direction.
  const Case cases[] = {
      {"LH z-up", true, {1, 2, 3}, {4, 6, 3}, {0, 0, 1}},
      {"RH z-up", false, {1, 2, 3}, {4, 6, 3}, {0, 0, 1}},
      {"LH tilted up", true, {-5, 0, 2}, {0, 0, 0}, {0.3f, 0.2f, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    D3DXMATRIX v;
    if (c.leftHanded)
      D3DXMatrixLookAtLH(&v, &c.eye, &c.at, &c.up);
    else
      D3DXMatrixLookAtRH(&v, &c.eye, &c.at, &c.up);
    // The upper 3x3 is a rotation: its columns (the camera axes) are orthonormal.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        // Dot product of columns i and j. Points are row vectors on the left, so the camera axes
        // stand in the columns.
        const float dot = v.m[0][i] * v.m[0][j] + v.m[1][i] * v.m[1][j] + v.m[2][i] * v.m[2][j];
        EXPECT_NEAR(dot, i == j ? 1.0f : 0.0f, 1e-6f) << i << "," << j;
      }
    // +1 for both hands: the view matrix must turn space without mirroring it.
    EXPECT_TRUE(Close(D3DXMatrixDeterminant(&v), 1.0f, 1e-5f));
    ExpectVec(Coord(c.eye, v), 0, 0, 0, 1e-5f);
    const D3DXVECTOR3 d = c.at - c.eye;
    const float dist = D3DXVec3Length(&d);
    // The left-handed camera looks along +z and the right-handed one along -z, so a target 5 away
    // lands at z = 5 or z = -5.
    ExpectVec(Coord(c.at, v), 0, 0, c.leftHanded ? dist : -dist, 1e-5f);
    // The up vector stays in the camera's y-z plane, on the positive y side.
    D3DXVECTOR3 upView;
    // Taken as a direction, so the eye position does not affect it.
    D3DXVec3TransformNormal(&upView, &c.up, &v);
    EXPECT_NEAR(upView.x, 0.0f, 1e-6f);
    EXPECT_GT(upView.y, 0.0f);
  }
}

struct ProjectionCase {
  const char* name;
  D3DXMATRIX m;
  D3DXVECTOR3 in;
  D3DXVECTOR3 out;
};

// Arguments are the vertical field of view in radians, width over height, and the near and far
// distances.
D3DXMATRIX FovLH(float f, float a, float n, float z) {
  D3DXMATRIX m;
  return *D3DXMatrixPerspectiveFovLH(&m, f, a, n, z);
}
// Takes positive distances like FovLH, but the visible points have negative z.
D3DXMATRIX FovRH(float f, float a, float n, float z) {
  D3DXMATRIX m;
  return *D3DXMatrixPerspectiveFovRH(&m, f, a, n, z);
}

TEST(D3DXCamera, ProjectionsMapNearAndFarToZeroAndOne) {
  D3DXMATRIX pLH, pRH, ocLH, ocRH, oLH, oRH, ooLH, ooRH;
  // The 4 by 2 window lies on the near plane, so its corner is (2, 1) there. At distance 10 with
  // near 1 the view is ten times larger, with corner (20, 10).
  D3DXMatrixPerspectiveLH(&pLH, 4, 2, 1, 10);
  D3DXMatrixPerspectiveRH(&pRH, 4, 2, 1, 10);
  // Left, right, bottom, top, near, far. The far plane is 20 / 2 = 10 times the near one, so its
  // right top corner is (30, 10).
  D3DXMatrixPerspectiveOffCenterLH(&ocLH, -1, 3, -2, 1, 2, 20);
  D3DXMatrixPerspectiveOffCenterRH(&ocRH, -1, 3, -2, 1, 2, 20);
  // An orthographic view does not widen with distance: 8 by 4 puts the corner at (4, 2) on both
  // planes.
  D3DXMatrixOrthoLH(&oLH, 8, 4, 1, 5);
  D3DXMatrixOrthoRH(&oRH, 8, 4, 1, 5);
  D3DXMatrixOrthoOffCenterLH(&ooLH, -1, 3, -2, 1, 2, 6);
  D3DXMatrixOrthoOffCenterRH(&ooRH, -1, 3, -2, 1, 2, 6);
  // The view's half height at distance d is d * t30 and its half width is twice that for aspect 2,
  // hence (200 * t30, 100 * t30) at distance 100.
  const float t30 = std::tan(D3DX_PI / 6);  // half of a 60 degree field of view
  // Depth is not linear in z: for near 1 and far 100, z = 2 gives 100 / 99 * (2 - 1) / 2 = 100 /
  // 198, already past the middle.
  const ProjectionCase cases[] = {
      {"fov LH near centre", FovLH(D3DX_PI / 3, 2, 1, 100), {0, 0, 1}, {0, 0, 0}},
      {"fov LH far corner", FovLH(D3DX_PI / 3, 2, 1, 100), {200 * t30, 100 * t30, 100}, {1, 1, 1}},
      {"fov LH mid", FovLH(D3DX_PI / 3, 2, 1, 100), {0, 0, 2}, {0, 0, 100.0f / 198}},
      {"fov RH near corner", FovRH(D3DX_PI / 3, 2, 1, 100), {-2 * t30, t30, -1}, {-1, 1, 0}},
      {"fov RH far", FovRH(D3DX_PI / 3, 2, 1, 100), {0, 0, -100}, {0, 0, 1}},
      {"LH near corner", pLH, {2, 1, 1}, {1, 1, 0}},
      {"LH far corner", pLH, {-20, -10, 10}, {-1, -1, 1}},
      {"RH near corner", pRH, {2, -1, -1}, {1, -1, 0}},
      {"RH far", pRH, {0, 0, -10}, {0, 0, 1}},
      {"off-centre LH near", ocLH, {-1, -2, 2}, {-1, -1, 0}},
      {"off-centre LH far", ocLH, {30, 10, 20}, {1, 1, 1}},
      {"off-centre RH near", ocRH, {3, 1, -2}, {1, 1, 0}},
      {"off-centre RH far", ocRH, {-10, -20, -20}, {-1, -1, 1}},
      {"ortho LH", oLH, {4, 2, 1}, {1, 1, 0}},
      {"ortho LH far", oLH, {-4, -2, 5}, {-1, -1, 1}},
      {"ortho RH", oRH, {4, -2, -1}, {1, -1, 0}},
      {"ortho RH far", oRH, {0, 0, -5}, {0, 0, 1}},
      {"ortho off-centre LH", ooLH, {-1, 1, 2}, {-1, 1, 0}},
      {"ortho off-centre LH far", ooLH, {3, -2, 6}, {1, -1, 1}},
      {"ortho off-centre RH", ooRH, {3, 1, -2}, {1, 1, 0}},
      {"ortho off-centre RH far", ooRH, {-1, -2, -6}, {-1, -1, 1}},
  };
  for (const ProjectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Coord does the divide by w, without which the perspective cases would not land in the -1 to
    // 1 range.
    ExpectVec(Coord(c.in, c.m), c.out.x, c.out.y, c.out.z, 2e-6f);
  }
  // Elements of the field-of-view form: cot(30 degrees) = 1.7320508, over the aspect 2.
  const D3DXMATRIX f = FovLH(D3DX_PI / 3, 2, 1, 100);
  // The 1 in the third row copies z into w. The depth terms are far / (far - near) = 100 / 99 and
  // -near * far / (far - near) = -100 / 99, which give 0 at z = 1.
  const float expected[16] = {0.866025404f, 0, 0, 0, 0, 1.7320508f, 0, 0, 0, 0, 100.0f / 99, 1, 0, 0,
                              -100.0f / 99, 0};
  ExpectMatrix(f, expected);
}

TEST(D3DXMatrixBuild, ReflectAndShadow) {
  D3DXMATRIX r;
  const D3DXPLANE ground(0, 0, 1, 0);
  D3DXMatrixReflect(&r, &ground);
  const float flipZ[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
  ExpectMatrix(r, flipZ);
  // Not normalised: 2z - 4 = 0 is the plane z = 2.
  const D3DXPLANE z2(0, 0, 2, -4);
  D3DXMatrixReflect(&r, &z2);
  // The plane must be normalised inside the function; then z = 5 mirrors to 2 * 2 - 5 = -1.
  ExpectVec(Coord({1, 2, 5}, r), 1, 2, -1);
  const D3DXPLANE diag(1, 1, 0, 0);  // x + y = 0
  D3DXMatrixReflect(&r, &diag);
  ExpectVec(Coord({1, 0, 3}, r), 0, -1, 3);

  D3DXMATRIX s;
  // w = 1 makes this a point light at (0, 0, 10); w = 0, as in sun below, makes it a direction.
  const D3DXVECTOR4 pointLight(0, 0, 10, 1);
  D3DXMatrixShadow(&s, &pointLight, &ground);
  // The point is halfway down from the light to the ground, so the ray lands twice as far out, at
  // (2, 2, 0).
  ExpectVec(Coord({1, 1, 5}, s), 2, 2, 0);
  const D3DXVECTOR4 sun(1, 0, 1, 0);  // direction toward the light
  D3DXMatrixShadow(&s, &sun, &ground);
  // Going from z = 2 down to 0 against (1, 0, 1) also takes 2 off x.
  ExpectVec(Coord({0, 0, 2}, s), -2, 0, 0);
}

TEST(D3DXMatrixBuild, TransformationComposesAboutCentres) {
  D3DXMATRIX m;
  // Texture-matrix use: no scaling centre or rotation; 90 degrees about z.
  const D3DXVECTOR3 scaling(2, 3, 0), centre(0.5f, 0.5f, 0), move(0.1f, 0.2f, 0);
  const float h = std::sqrt(0.5f);
  // A quaternion holds the sine and cosine of half the angle, so 90 degrees needs sin 45 = cos 45
  // = sqrt(0.5).
  const D3DXQUATERNION quarterZ(0, 0, h, h);
  D3DXMatrixTransformation(&m, nullptr, nullptr, &scaling, &centre, &quarterZ, &move);
  // Scaling gives (2, 0, 0), which is (1.5, -0.5) from the centre; the turn makes that (0.5, 1.5),
  // adding the centre gives (1, 2), and the move gives (1.1, 2.2). The z scale of 0 flattens the
  // 7.
  ExpectVec(Coord({1, 0, 7}, m), 1.1f, 2.2f, 0);
  ExpectVec(Coord({0, 0, 0}, m), 1.1f, 0.2f, 0);

  // Scaling about a centre.
  const D3DXVECTOR3 sc(1, 0, 0), s2(2, 2, 2);
  D3DXMatrixTransformation(&m, &sc, nullptr, &s2, nullptr, nullptr, nullptr);
  // The point is 1 away from the centre at x = 1, so doubling puts it at 1 + 2 = 3. The centre
  // itself stays put.
  ExpectVec(Coord({2, 0, 0}, m), 3, 0, 0);
  ExpectVec(Coord({1, 0, 0}, m), 1, 0, 0);

  // Scaling along axes turned by the scaling rotation: x scale 2 in a frame turned 90 degrees acts on y.
  const D3DXVECTOR3 sx(2, 1, 1);
  D3DXMatrixTransformation(&m, nullptr, &quarterZ, &sx, nullptr, nullptr, nullptr);
  ExpectVec(Coord({0, 1, 0}, m), 0, 2, 0);
  ExpectVec(Coord({1, 0, 0}, m), 1, 0, 0);

  // All null: identity.
  D3DXMatrixTransformation(&m, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  // Tolerance 0: null parts must leave no rounding at all.
  ExpectIdentity(m, 0);

  const D3DXVECTOR3 rc(1, 0, 0), t(0, 0, 1);
  D3DXMatrixAffineTransformation(&m, 2, &rc, &quarterZ, &t);
  // Scaled to (2, 0, 0), turned about (1, 0, 0) to (1, 1, 0), then moved by (0, 0, 1).
  ExpectVec(Coord({1, 0, 0}, m), 1, 1, 1);

  const D3DXVECTOR2 rc2(1, 1), move2(0, 5);
  D3DXMatrixTransformation2D(&m, nullptr, 0, nullptr, &rc2, D3DX_PI, &move2);
  // Half a turn about (1, 1) takes (2, 1) to (0, 1), and the move adds 5 to y. The null scaling
  // counts as 1.
  ExpectVec(Coord({2, 1, 0}, m), 0, 6, 0, 2e-6f);
}

// The axis need not have unit length; it is normalised before the half-angle sine is applied.
D3DXQUATERNION AxisQuat(D3DXVECTOR3 axis, float a) {
  D3DXQUATERNION q;
  return *D3DXQuaternionRotationAxis(&q, &axis, a);
}

D3DXMATRIX QuatMatrix(const D3DXQUATERNION& q) {
  D3DXMATRIX m;
  return *D3DXMatrixRotationQuaternion(&m, &q);
}

// Compares component by component, so q and -q count as different although they are the same
// rotation. Callers have to settle the sign first.
void ExpectQuat(const D3DXQUATERNION& q, float x, float y, float z, float w, float tol = 1e-6f) {
  EXPECT_NEAR(q.x, x, tol);
  EXPECT_NEAR(q.y, y, tol);
  EXPECT_NEAR(q.z, z, tol);
  EXPECT_NEAR(q.w, w, tol);
}

// The bound is purely absolute, which suits rotation matrices, whose elements lie between -1 and
// 1.
void ExpectSameMatrix(const D3DXMATRIX& a, const D3DXMATRIX& b, float tol) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i / 4][i % 4], b.m[i / 4][i % 4], tol) << "element " << i;
}

TEST(D3DXQuaternion, AgreesWithMatrices) {
  const D3DXVECTOR3 axis(1, 2, 2);
  // Two separate routes from an axis and an angle to a matrix must meet.
  ExpectSameMatrix(QuatMatrix(AxisQuat(axis, 0.7f)), RotAxis(axis, 0.7f), 1e-6f);
  ExpectQuat(AxisQuat({0, 0, 5}, D3DX_PI / 2), 0, 0, std::sqrt(0.5f), std::sqrt(0.5f));

  D3DXQUATERNION q;
  D3DXQuaternionRotationYawPitchRoll(&q, 0.7f, 0.5f, 0.3f);
  ExpectSameMatrix(QuatMatrix(q), YawPitchRoll(0.7f, 0.5f, 0.3f), 1e-6f);

  // Multiply(a, b) is a then b: its matrix is Ma x Mb.
  const D3DXQUATERNION a = AxisQuat({1, 0, 0}, 0.4f), b = AxisQuat({0, 1, 1}, 1.1f);
  D3DXQUATERNION ab;
  D3DXQuaternionMultiply(&ab, &a, &b);
  ExpectSameMatrix(QuatMatrix(ab), QuatMatrix(a) * QuatMatrix(b), 1e-6f);
  D3DXQUATERNION op = a;
  op *= b;
  EXPECT_EQ(op, ab);

  // Matrix to quaternion for each branch of the conversion (trace positive, x, y and z largest).
  const D3DXQUATERNION samples[] = {AxisQuat(axis, 0.7f), AxisQuat({1, 0.1f, 0}, 3.0f),
                                    AxisQuat({0.1f, 1, 0}, 3.0f), AxisQuat({0, 0.1f, 1}, 3.0f)};
  // An angle of 3 makes the trace 1 + 2 cos 3, about -0.98. It is negative, so the largest
  // diagonal element has to choose the branch for the last three samples.
  for (const D3DXQUATERNION& s : samples) {
    D3DXQUATERNION back;
    const D3DXMATRIX m = QuatMatrix(s);
    D3DXQuaternionRotationMatrix(&back, &m);
    // The sign is judged from w and x together; w alone is just cos 1.5, about 0.07, in the last
    // three samples.
    if (back.w * s.w + back.x * s.x < 0) back = -back;  // q and -q are the same rotation
    ExpectQuat(back, s.x, s.y, s.z, s.w, 2e-6f);
  }

  D3DXVECTOR3 ax;
  float angle = 0;
  D3DXQuaternionToAxisAngle(&samples[0], &ax, &angle);
  EXPECT_NEAR(angle, 0.7f, 1e-6f);
  // The axis comes back as the quaternion's vector part, not normalised: its length is sin 0.35,
  // shared out as (1, 2, 2) / 3.
  ExpectVec(ax, std::sin(0.35f) / 3, 2 * std::sin(0.35f) / 3, 2 * std::sin(0.35f) / 3);
}

TEST(D3DXQuaternion, SlerpEndpointsMidpointAndShortArc) {
  D3DXQUATERNION id, out;
  D3DXQuaternionIdentity(&id);
  const D3DXQUATERNION quarter = AxisQuat({0, 0, 1}, D3DX_PI / 2);
  D3DXQuaternionSlerp(&out, &id, &quarter, 0.0f);
  ExpectQuat(out, 0, 0, 0, 1);
  D3DXQuaternionSlerp(&out, &id, &quarter, 1.0f);
  ExpectQuat(out, quarter.x, quarter.y, quarter.z, quarter.w);
  // Halfway: 45 degrees about z, (0, 0, sin(pi/8), cos(pi/8)).
  D3DXQuaternionSlerp(&out, &id, &quarter, 0.5f);
  ExpectQuat(out, 0, 0, 0.382683432f, 0.923879533f);
  // The negated end is the same rotation: the shorter arc gives the same result.
  const D3DXQUATERNION negated = -quarter;
  D3DXQuaternionSlerp(&out, &id, &negated, 0.5f);
  ExpectQuat(out, 0, 0, 0.382683432f, 0.923879533f);
  // Nearly equal ends stay finite and unit length.
  const D3DXQUATERNION tiny = AxisQuat({0, 1, 0}, 1e-5f);
  D3DXQuaternionSlerp(&out, &id, &tiny, 0.5f);
  // The usual formula divides by the sine of the angle between the ends, which is close to zero
  // here.
  EXPECT_NEAR(D3DXQuaternionLength(&out), 1.0f, 1e-6f);
  // The full turn has y = sin(0.5e-5) = 5e-6, and half of the way is 2.5e-6.
  EXPECT_NEAR(out.y, 2.5e-6f, 1e-7f);

  D3DXQUATERNION n;
  const D3DXQUATERNION big(0, 3, 0, 4);
  ExpectQuat(*D3DXQuaternionNormalize(&n, &big), 0, 0.6f, 0, 0.8f);
  D3DXQUATERNION inv;
  D3DXQuaternionInverse(&inv, &big);
  // The input has length 5, so the inverse is the conjugate divided by the squared length, 25.
  // Negating the vector part alone would suit just unit quaternions.
  ExpectQuat(inv, 0, -3.0f / 25, 0, 4.0f / 25);
  D3DXQuaternionMultiply(&n, &big, &inv);
  ExpectQuat(n, 0, 0, 0, 1);
}

TEST(D3DXCurves, CatmullRomAndHermite) {
  // On points of y = x^2 at x = 0..3 the spline gives 1.5^2 halfway between the middle two.
  const D3DXVECTOR3 p0(0, 0, 0), p1(1, 1, 0), p2(2, 4, 0), p3(3, 9, 0);
  D3DXVECTOR3 r;
  ExpectVec(*D3DXVec3CatmullRom(&r, &p0, &p1, &p2, &p3, 0.5f), 1.5f, 2.25f, 0);
  // At 0 and 1 the curve must hit the middle points exactly; the outer two points just shape the
  // tangents.
  EXPECT_EQ(*D3DXVec3CatmullRom(&r, &p0, &p1, &p2, &p3, 0.0f), p1);
  EXPECT_EQ(*D3DXVec3CatmullRom(&r, &p0, &p1, &p2, &p3, 1.0f), p2);
  const D3DXVECTOR2 q0(0, 0), q1(1, 1), q2(2, 4), q3(3, 9);
  D3DXVECTOR2 r2;
  EXPECT_EQ(*D3DXVec2CatmullRom(&r2, &q0, &q1, &q2, &q3, 0.5f), D3DXVECTOR2(1.5f, 2.25f));

  // Hermite with the tangents of y = x^2 (slope 2x) reproduces it: at 0.5 between x = 1 and 2, 2.25.
  const D3DXVECTOR3 v1(1, 1, 0), t1(1, 2, 0), v2(2, 4, 0), t2(1, 4, 0);
  // Each position is followed by its own tangent; swapping the middle two arguments would still
  // compile.
  ExpectVec(*D3DXVec3Hermite(&r, &v1, &t1, &v2, &t2, 0.5f), 1.5f, 2.25f, 0);
  // p0 + 0.5 * (p1 - p0) + 0.25 * (p2 - p0): x = 0.5 + 0.5 = 1 and y = 0.5 + 1 = 1.5.
  ExpectVec(*D3DXVec3BaryCentric(&r, &p0, &p1, &p2, 0.5f, 0.25f), 1, 1.5f, 0);
}

TEST(D3DXViewport, ProjectKnownPointsAndUnprojectBack) {
  // Offset (10, 20), size 100 by 50, depth range 0.25 to 0.75; the odd offset and depth range make
  // sure that no part of the mapping can be skipped unnoticed.
  const D3DVIEWPORT9 viewport = {10, 20, 100, 50, 0.25f, 0.75f};
  struct Case {
    D3DXVECTOR3 in;
    float x, y, z;
  } cases[] = {{{0, 0, 0.5f}, 60, 45, 0.5f}, {{1, 1, 0}, 110, 20, 0.25f}, {{-1, -1, 1}, 10, 70, 0.75f}};
  for (const Case& c : cases) {
    D3DXVECTOR3 out;
    // Null matrices count as identity, so the input is already in the -1 to 1 range. The origin
    // goes to x = 10 + 100 / 2 = 60 and y = 20 + 50 / 2 = 45. Screen y grows downward, so y = 1 is
    // the top edge, 20.
    ASSERT_EQ(D3DXVec3Project(&out, &c.in, &viewport, nullptr, nullptr, nullptr), &out);
    ExpectVec(out, c.x, c.y, c.z, 1e-5f);
  }
  D3DXMATRIX world, view, projection;
  D3DXMatrixRotationY(&world, 0.3f);
  D3DXVECTOR3 eye(2, 3, -8), at(0, 0, 0), up(0, 1, 0);
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 3, 2.0f, 0.5f, 100.0f);
  const D3DXVECTOR3 point(1.5f, -0.5f, 2.0f);
  D3DXVECTOR3 screen, back;
  // The matrices are passed as projection, view, world, the reverse of the order in which they act
  // on the point.
  D3DXVec3Project(&screen, &point, &viewport, &projection, &view, &world);
  EXPECT_GT(screen.z, viewport.MinZ);
  EXPECT_LT(screen.z, viewport.MaxZ);
  ASSERT_NE(D3DXVec3Unproject(&back, &screen, &viewport, &projection, &view, &world), nullptr);
  // The loose bound leaves room for the rounding of a float matrix inverse and of the compressed
  // perspective depth.
  ExpectVec(back, point.x, point.y, point.z, 1e-3f);
  const D3DVIEWPORT9 empty = {0, 0, 0, 0, 0, 1};
  // A viewport without width or height cannot be undone, since that would divide by zero; the
  // result is null.
  EXPECT_EQ(D3DXVec3Unproject(&back, &screen, &empty, &projection, &view, &world), nullptr);
}

TEST(D3DXPlane, BuildNormaliseIntersectTransform) {
  D3DXPLANE p;
  const D3DXVECTOR3 o(0, 0, 0), x(1, 0, 0), y(0, 1, 0);
  // The normal is the cross product of the edges from the first point to the second and to the
  // third, so swapping two points flips it.
  D3DXPlaneFromPoints(&p, &o, &x, &y);
  EXPECT_EQ(p, D3DXPLANE(0, 0, 1, 0));
  D3DXPlaneFromPoints(&p, &o, &y, &x);  // other winding, other side
  EXPECT_EQ(p, D3DXPLANE(0, 0, -1, 0));
  const D3DXVECTOR3 a(1, 0, 2), b(1, 1, 2), c(0, 0, 2);
  D3DXPlaneFromPoints(&p, &a, &b, &c);
  EXPECT_EQ(p, D3DXPLANE(0, 0, 1, -2));

  const D3DXVECTOR3 point(1, 2, 3), normal(0, 0, 2);
  D3DXPlaneFromPointNormal(&p, &point, &normal);
  // The normal is kept at length 2, and d = -(2 * 3) = -6.
  EXPECT_EQ(p, D3DXPLANE(0, 0, 2, -6));
  const D3DXVECTOR3 probe(5, 5, 4);
  // 2 * 4 - 6 = 2, which is twice the real distance of 1, because the plane is not normalised yet.
  EXPECT_EQ(D3DXPlaneDotCoord(&p, &probe), 2.0f);
  // Leaves d out: 2 * 4 = 8. The four-component form below agrees because its w is 0.
  EXPECT_EQ(D3DXPlaneDotNormal(&p, &probe), 8.0f);
  const D3DXVECTOR4 probe4(5, 5, 4, 0);
  EXPECT_EQ(D3DXPlaneDot(&p, &probe4), 8.0f);
  // d must be divided by the normal's length along with the normal: -6 / 2 = -3.
  D3DXPlaneNormalize(&p, &p);
  EXPECT_EQ(p, D3DXPLANE(0, 0, 1, -3));
  const D3DXPLANE zero(0, 0, 0, 5);
  D3DXPLANE out;
  // With a zero normal the result is all zeros; d is cleared as well, from 5 to 0.
  EXPECT_EQ(*D3DXPlaneNormalize(&out, &zero), D3DXPLANE(0, 0, 0, 0));

  struct LineCase {
    const char* name;
    D3DXPLANE plane;
    D3DXVECTOR3 from, to;
    bool hits;
    D3DXVECTOR3 at;
  };
  // The plane is met by the whole line, not just by the segment. Measured from the first point
  // toward the second, the hits are at 0.25, 2 and -2 times the length.
  const LineCase lines[] = {
      {"inside segment", {0, 0, 1, -1}, {0, 0, 0}, {2, 2, 4}, true, {0.5f, 0.5f, 1}},
      {"beyond the end", {0, 0, 1, -8}, {0, 0, 0}, {2, 2, 4}, true, {4, 4, 8}},
      {"behind the start", {1, 0, 0, 2}, {0, 1, 0}, {1, 1, 0}, true, {-2, 1, 0}},
      {"parallel", {0, 0, 1, -1}, {0, 0, 0}, {5, 3, 0}, false, {}},
  };
  for (const LineCase& l : lines) {
    SCOPED_TRACE(l.name);
    // The nines show that the output stays untouched when the line is parallel and null is
    // returned.
    D3DXVECTOR3 hit(9, 9, 9);
    D3DXVECTOR3* r = D3DXPlaneIntersectLine(&hit, &l.plane, &l.from, &l.to);
    if (l.hits) {
      ASSERT_EQ(r, &hit);
      ExpectVec(hit, l.at.x, l.at.y, l.at.z);
    } else {
      EXPECT_EQ(r, nullptr);
      EXPECT_EQ(hit, D3DXVECTOR3(9, 9, 9));
    }
  }

  // Moving space by +5 along z moves the plane z = 0 to z = 5: transform by the inverse transpose.
  D3DXMATRIX t, inv, it;
  D3DXMatrixTranslation(&t, 0, 0, 5);
  D3DXMatrixInverse(&inv, nullptr, &t);
  D3DXMatrixTranspose(&it, &inv);
  const D3DXPLANE ground(0, 0, 1, 0);
  D3DXPlaneTransform(&out, &ground, &it);
  EXPECT_EQ(out, D3DXPLANE(0, 0, 1, -5));
  // Rotation by 90 degrees about x takes the ground's normal (0, 0, 1) to (0, -1, 0).
  const D3DXMATRIX rx = RotX(D3DX_PI / 2);
  D3DXMatrixInverse(&inv, nullptr, &rx);
  D3DXMatrixTranspose(&it, &inv);
  D3DXPlaneTransform(&out, &ground, &it);
  EXPECT_NEAR(out.a, 0, 1e-6f);
  EXPECT_NEAR(out.b, -1, 1e-6f);
  EXPECT_NEAR(out.c, 0, 1e-6f);
}

TEST(D3DXColorType, ToD3DColorClampsAndRounds) {
  struct Case {
    D3DXCOLOR c;
    DWORD argb;
  };
  const Case cases[] = {
      {{1, 0, 0, 1}, 0xFFFF0000u},
      {{0, 1, 0, 0}, 0x0000FF00u},
      {{1.5f, -0.2f, 0.5f, 1}, 0xFFFF0080u},        // clamped; 0.5 x 255 + 0.5 = 128
      {{0.2f, 0.998f, 0.999f, 0.5f}, 0x8033FEFFu},  // 51.5 -> 51, 254.99 -> 254, 255.25 -> 255
      {{0.003f, 0, 0, 0}, 0x00010000u},             // 1.265 -> 1
  };
  for (const Case& c : cases) EXPECT_EQ(static_cast<DWORD>(c.c), c.argb) << std::hex << c.argb;

  const D3DXCOLOR back(0x80FF4000u);
  // The bytes are alpha, red, green, blue from the top, so 0x80FF4000 has alpha 128 and green 64,
  // each divided by 255.
  EXPECT_EQ(back.a, 128.0f / 255);
  EXPECT_EQ(back.r, 1.0f);
  EXPECT_EQ(back.g, 64.0f / 255);
  EXPECT_EQ(back.b, 0.0f);
  // Each channel runs through all 256 byte values, red downward and blue shuffled by the xor, so
  // each value must survive the trip to float and back.
  for (DWORD v = 0; v < 256; ++v) {
    const DWORD argb = (v << 24) | ((255 - v) << 16) | (v << 8) | (v ^ 0x5a);
    EXPECT_EQ(static_cast<DWORD>(D3DXCOLOR(argb)), argb);
  }

  const D3DCOLORVALUE cv = {0.1f, 0.2f, 0.3f, 0.4f};
  const D3DXCOLOR fromValue(cv);
  EXPECT_EQ(fromValue, D3DXCOLOR(0.1f, 0.2f, 0.3f, 0.4f));
  // Binds to the colour object through its conversion, without naming a member-by-member copy.
  const D3DCOLORVALUE& asValue = fromValue;
  EXPECT_EQ(asValue.b, 0.3f);
  const D3DCOLORVALUE* asPtr = fromValue;
  EXPECT_EQ(asPtr->a, 0.4f);

  D3DXCOLOR r;
  const D3DXCOLOR a(0, 0.5f, 1, 1), b(1, 1, 0, 0);
  EXPECT_EQ(*D3DXColorLerp(&r, &a, &b, 0.25f), D3DXCOLOR(0.25f, 0.625f, 0.75f, 0.75f));
  EXPECT_EQ(*D3DXColorModulate(&r, &a, &b), D3DXCOLOR(0, 0.5f, 0, 0));
  // Inverts the colour channels and keeps the alpha of 1.
  EXPECT_EQ(*D3DXColorNegative(&r, &a), D3DXCOLOR(1, 0.5f, 0, 1));
  // Arithmetic does not clamp: green reaches 1.5. Clamping belongs to the conversion to DWORD.
  EXPECT_EQ(a + b, D3DXCOLOR(1, 1.5f, 1, 1));
  EXPECT_EQ(2.0f * a, D3DXCOLOR(0, 1, 2, 2));
  const D3DXCOLOR grey(0.5f, 0.5f, 0.5f, 1);
  D3DXColorAdjustSaturation(&r, &grey, 3.0f);  // grey has no saturation to raise
  EXPECT_NEAR(r.r, 0.5f, 1e-6f);
  EXPECT_NEAR(r.g, 0.5f, 1e-6f);
  EXPECT_NEAR(r.b, 0.5f, 1e-6f);
  const D3DXCOLOR red(1, 0, 0, 1);
  D3DXColorAdjustSaturation(&r, &red, 0.0f);  // fully desaturated: the luminance
  EXPECT_NEAR(r.r, 0.2125f, 1e-6f);
  EXPECT_NEAR(r.g, 0.2125f, 1e-6f);
  EXPECT_EQ(r.a, 1.0f);
  // With contrast 0 each colour channel falls back to 0.5, and alpha is kept.
  EXPECT_EQ(*D3DXColorAdjustContrast(&r, &a, 0.0f), D3DXCOLOR(0.5f, 0.5f, 0.5f, 1));
}

TEST(D3DXFloat16, ConvertsBothWays) {
  struct Case {
    float f;
    WORD h;
    float back;
  };
  // The exponent is stored from bit 10 upward with a bias of 15, so 1.0 is 15 << 10 = 0x3C00, and
  // the next value up is 1 + 1 / 1024. 1e-9 is less than half the smallest subnormal and becomes
  // zero.
  const Case cases[] = {
      {0.0f, 0x0000, 0.0f},
      {-0.0f, 0x8000, -0.0f},
      {1.0f, 0x3C00, 1.0f},
      {-2.0f, 0xC000, -2.0f},
      {0.5f, 0x3800, 0.5f},
      {65504.0f, 0x7BFF, 65504.0f},
      {65520.0f, 0x7C00, std::numeric_limits<float>::infinity()},  // rounds up past the largest
      {1.0f / 3, 0x3555, 0.333251953f},
      {1.00048828f, 0x3C00, 1.0f},               // exactly halfway, rounds to even
      {1.00146484f, 0x3C02, 1.00195313f},        // halfway above an odd mantissa, rounds up
      {5.96046448e-8f, 0x0001, 5.96046448e-8f},  // smallest subnormal
      {6.10351563e-5f, 0x0400, 6.10351563e-5f},  // smallest normal
      {1e-9f, 0x0000, 0.0f},
      {std::numeric_limits<float>::infinity(), 0x7C00, std::numeric_limits<float>::infinity()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f);
    D3DXFLOAT16 h;
    D3DXFloat32To16Array(&h, &c.f, 1);
    EXPECT_EQ(h.value, c.h);
    // A start value that no case expects, so a conversion that writes nothing is caught.
    float back = 7;
    D3DXFloat16To32Array(&back, &h, 1);
    EXPECT_EQ(back, c.back);
    // -0.0 and 0.0 compare equal, so the sign has to be checked separately.
    EXPECT_EQ(std::signbit(back), std::signbit(c.back));
    EXPECT_EQ(static_cast<float>(D3DXFLOAT16(c.f)), c.back);
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // NaN never equals itself, so it cannot go in the table above.
  EXPECT_TRUE(std::isnan(static_cast<float>(D3DXFLOAT16(nan))));
}

TEST(D3DXVertexFormat, VertexSizes) {
  struct Case {
    DWORD fvf;
    UINT size;
  };
  // Sizes add up from 4-byte floats and colours: position 12, normal 12 and one two-float texture
  // set 8 make 32. XYZB4 is 12 + 16 whether or not its last weight is packed as bytes, so with a
  // normal and a set it is 48. A set without size bits counts as two floats.
  const Case cases[] = {
      {0, 0},
      {D3DFVF_XYZ, 12},
      {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, 32},
      {D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1, 28},
      {D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR, 20},
      {D3DFVF_XYZW | D3DFVF_PSIZE, 20},
      {D3DFVF_XYZB1 | D3DFVF_NORMAL, 28},
      {D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL | D3DFVF_TEX1, 48},
      {D3DFVF_XYZB5 | D3DFVF_TEX2, 48},
      {D3DFVF_XYZ | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE3(0) | D3DFVF_TEXCOORDSIZE1(1), 28},
      {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX3 | D3DFVF_TEXCOORDSIZE4(2), 56},
      // Size bits of sets beyond the count do not count.
      {D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE4(1), 20},
      {D3DFVF_XYZ | D3DFVF_TEX8, 76},
  };
  for (const Case& c : cases) EXPECT_EQ(D3DXGetFVFVertexSize(c.fvf), c.size) << std::hex << c.fvf;
}

TEST(D3DXConstants, PiAndAngleConversion) {
  EXPECT_EQ(D3DX_PI, 3.14159265f);
  // Multiplying by a rounded pi / 180 may miss the last bit, so the conversions are compared with
  // Close and not exactly.
  EXPECT_TRUE(Close(D3DXToRadian(180.0f), 3.14159265f));
  EXPECT_TRUE(Close(D3DXToDegree(D3DX_PI / 2), 90.0f));
  EXPECT_TRUE(Close(D3DXToRadian(45.0f), 0.785398163f));
}

}  // namespace
