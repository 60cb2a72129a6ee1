// D3DX matrix functions (row vectors: v' = v x M, translation in the fourth row).
#include <d3dx9math.h>

#include <cmath>

namespace {

// Builds and combines 4x4 float matrices: products, inverses, scalings, rotations, composed
// transformations, views, projections, shadows and reflections. Because vectors are rows, the left
// factor of a product acts first, so the composed transformations append each later step on the
// right with operator*=, which goes through D3DXMatrixMultiply. The determinant and the inverse
// share one double precision cofactor routine. Functions that take pOut return it, so calls can be
// nested in an expression; D3DXMatrixInverse alone can return null instead.
D3DXMATRIX Make(float f11, float f12, float f13, float f14, float f21, float f22, float f23, float f24,
                float f31, float f32, float f33, float f34, float f41, float f42, float f43, float f44) {
  return D3DXMATRIX(f11, f12, f13, f14, f21, f22, f23, f24, f31, f32, f33, f34, f41, f42, f43, f44);
}

// Cofactors of a 4x4 matrix in double precision; returns the determinant.
double Cofactors(const D3DXMATRIX& a, double c[4][4]) {
  // Widening to double before any product is formed keeps rounding and cancellation in the minors
  // well below float precision. The copy also means the caller may overwrite the source matrix
  // afterwards.
  double m[4][4];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m[i][j] = a.m[i][j];
  // 2x2 minors of the lower two rows and of the upper two rows.
  const double s0 = m[0][0] * m[1][1] - m[1][0] * m[0][1];
  // s0 to s5 take the column pairs 01, 02, 03, 12, 13 and 23 of rows 0 and 1; c0 to c5 take the
  // same pairs of rows 2 and 3.
  const double s1 = m[0][0] * m[1][2] - m[1][0] * m[0][2];
  const double s2 = m[0][0] * m[1][3] - m[1][0] * m[0][3];
  const double s3 = m[0][1] * m[1][2] - m[1][1] * m[0][2];
  const double s4 = m[0][1] * m[1][3] - m[1][1] * m[0][3];
  const double s5 = m[0][2] * m[1][3] - m[1][2] * m[0][3];
  const double c5 = m[2][2] * m[3][3] - m[3][2] * m[2][3];
  const double c4 = m[2][1] * m[3][3] - m[3][1] * m[2][3];
  const double c3 = m[2][1] * m[3][2] - m[3][1] * m[2][2];
  const double c2 = m[2][0] * m[3][3] - m[3][0] * m[2][3];
  const double c1 = m[2][0] * m[3][2] - m[3][0] * m[2][2];
  const double c0 = m[2][0] * m[3][1] - m[3][0] * m[2][1];
  // c[j][i] is the cofactor of element (i, j): the adjugate laid out directly.
  c[0][0] = m[1][1] * c5 - m[1][2] * c4 + m[1][3] * c3;
  c[0][1] = -m[0][1] * c5 + m[0][2] * c4 - m[0][3] * c3;
  // Columns 2 and 3 use the s minors, because striking out row 2 or 3 of the source leaves rows 0
  // and 1 whole.
  c[0][2] = m[3][1] * s5 - m[3][2] * s4 + m[3][3] * s3;
  c[0][3] = -m[2][1] * s5 + m[2][2] * s4 - m[2][3] * s3;
  c[1][0] = -m[1][0] * c5 + m[1][2] * c2 - m[1][3] * c1;
  c[1][1] = m[0][0] * c5 - m[0][2] * c2 + m[0][3] * c1;
  c[1][2] = -m[3][0] * s5 + m[3][2] * s2 - m[3][3] * s1;
  c[1][3] = m[2][0] * s5 - m[2][2] * s2 + m[2][3] * s1;
  c[2][0] = m[1][0] * c4 - m[1][1] * c2 + m[1][3] * c0;
  c[2][1] = -m[0][0] * c4 + m[0][1] * c2 - m[0][3] * c0;
  c[2][2] = m[3][0] * s4 - m[3][1] * s2 + m[3][3] * s0;
  c[2][3] = -m[2][0] * s4 + m[2][1] * s2 - m[2][3] * s0;
  c[3][0] = -m[1][0] * c3 + m[1][1] * c1 - m[1][2] * c0;
  c[3][1] = m[0][0] * c3 - m[0][1] * c1 + m[0][2] * c0;
  c[3][2] = -m[3][0] * s3 + m[3][1] * s1 - m[3][2] * s0;
  c[3][3] = m[2][0] * s3 - m[2][1] * s1 + m[2][2] * s0;
  // Laplace expansion over the upper two rows: each s meets the c of the two remaining columns.
  // For diag(2, 3, 4, 1) only s0 = 6 and c5 = 4 are nonzero, giving 24.
  return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
}

D3DXMATRIX Translation(const D3DXVECTOR3& v) {
  return Make(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, v.x, v.y, v.z, 1);
}

// r followed by the rotation about rc (if any) and the translation (if any), stored in *pOut.
D3DXMATRIX* RotateAboutAndTranslate(D3DXMATRIX* pOut, D3DXMATRIX r, const D3DXVECTOR3& rc,
                                    const D3DXQUATERNION* pRotation, const D3DXVECTOR3* pTranslation) {
  // Moving rc to the origin first makes the rotation turn about rc. With rc = (1, 0, 0) and 90
  // degrees about z, the point (2, 0, 0) goes to (1, 0, 0), then (0, 1, 0), then back out to (1,
  // 1, 0).
  r *= Translation(-rc);
  if (pRotation) {
    D3DXMATRIX rot;
    r *= *D3DXMatrixRotationQuaternion(&rot, pRotation);
  }
  // Without a rotation this cancels the shift by -rc, so the centre then has no effect beyond
  // rounding.
  r *= Translation(rc);
  // Appended last, so the offset is neither rotated nor scaled.
  if (pTranslation) r *= Translation(*pTranslation);
  *pOut = r;
  return pOut;
}

}  // namespace

D3DXMATRIX& D3DXMATRIX::operator*=(const D3DXMATRIX& mat) {
  // The output is also the first operand, which works only because D3DXMatrixMultiply finishes its
  // result in a local before storing it.
  D3DXMatrixMultiply(this, this, &mat);
  return *this;
}

D3DXMATRIX D3DXMATRIX::operator*(const D3DXMATRIX& mat) const {
  D3DXMATRIX r;
  D3DXMatrixMultiply(&r, this, &mat);
  return r;
}

float WINAPI D3DXMatrixDeterminant(const D3DXMATRIX* pM) {
  double c[4][4];
  return static_cast<float>(Cofactors(*pM, c));
}

D3DXMATRIX* WINAPI D3DXMatrixMultiply(D3DXMATRIX* pOut, const D3DXMATRIX* pM1, const D3DXMATRIX* pM2) {
  // Built in a local so that pOut may be pM1 or pM2; operator*= and D3DXMatrixRotationYawPitchRoll
  // depend on this.
  D3DXMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] = pM1->m[i][0] * pM2->m[0][j] + pM1->m[i][1] * pM2->m[1][j] + pM1->m[i][2] * pM2->m[2][j] +
                  pM1->m[i][3] * pM2->m[3][j];
  *pOut = r;
  return pOut;
}

D3DXMATRIX* WINAPI D3DXMatrixMultiplyTranspose(D3DXMATRIX* pOut, const D3DXMATRIX* pM1,
                                               const D3DXMATRIX* pM2) {
  D3DXMATRIX r;
  D3DXMatrixMultiply(&r, pM1, pM2);
  return D3DXMatrixTranspose(pOut, &r);
}

D3DXMATRIX* WINAPI D3DXMatrixTranspose(D3DXMATRIX* pOut, const D3DXMATRIX* pM) {
  // Transposing straight into *pOut would read elements already overwritten when pOut equals pM.
  D3DXMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = pM->m[j][i];
  *pOut = r;
  return pOut;
}

// Divides the adjugate by the determinant. A zero, infinite or NaN determinant returns null and
// leaves *pOut as it was, so callers must test the result. pOut may equal pM, since the source is
// fully read before anything is written.
D3DXMATRIX* WINAPI D3DXMatrixInverse(D3DXMATRIX* pOut, float* pDeterminant, const D3DXMATRIX* pM) {
  double c[4][4];
  const double det = Cofactors(*pM, c);
  // Stored even when the inversion fails. The test below uses the double, so a scaling by 1e-20 on
  // three axes has determinant 1e-60, which reads back here as 0 although the inverse is still
  // formed.
  if (pDeterminant) *pDeterminant = static_cast<float>(det);
  if (det == 0.0 || !std::isfinite(det)) return nullptr;
  const double inv = 1.0 / det;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) pOut->m[i][j] = static_cast<float>(c[i][j] * inv);
  return pOut;
}

D3DXMATRIX* WINAPI D3DXMatrixScaling(D3DXMATRIX* pOut, float sx, float sy, float sz) {
  *pOut = Make(sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, sz, 0, 0, 0, 0, 1);
  return pOut;
}

D3DXMATRIX* WINAPI D3DXMatrixTranslation(D3DXMATRIX* pOut, float x, float y, float z) {
  *pOut = Make(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1);
  return pOut;
}

// A positive angle turns y towards z: at 90 degrees (0, 1, 0) picks out the second row and becomes
// (0, 0, 1).
D3DXMATRIX* WINAPI D3DXMatrixRotationX(D3DXMATRIX* pOut, float angle) {
  const float s = std::sin(angle), c = std::cos(angle);
  *pOut = Make(1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1);
  return pOut;
}

// The minus sign sits in the first row here, unlike in the X and Z versions, because a positive
// angle turns z towards x.
D3DXMATRIX* WINAPI D3DXMatrixRotationY(D3DXMATRIX* pOut, float angle) {
  const float s = std::sin(angle), c = std::cos(angle);
  *pOut = Make(c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1);
  return pOut;
}

D3DXMATRIX* WINAPI D3DXMatrixRotationZ(D3DXMATRIX* pOut, float angle) {
  const float s = std::sin(angle), c = std::cos(angle);
  *pOut = Make(c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  return pOut;
}

// Rodrigues' formula laid out for row vectors. For the axis (0, 0, 1) it reduces to the matrix of
// D3DXMatrixRotationZ. The axis may have any nonzero length, as it is normalised first.
D3DXMATRIX* WINAPI D3DXMatrixRotationAxis(D3DXMATRIX* pOut, const D3DXVECTOR3* pV, float angle) {
  D3DXVECTOR3 v;
  D3DXVec3Normalize(&v, pV);
  const float s = std::sin(angle), c = std::cos(angle), t = 1.0f - c;
  *pOut = Make(t * v.x * v.x + c, t * v.x * v.y + s * v.z, t * v.x * v.z - s * v.y, 0,  //
               t * v.x * v.y - s * v.z, t * v.y * v.y + c, t * v.y * v.z + s * v.x, 0,  //
               t * v.x * v.z + s * v.y, t * v.y * v.z - s * v.x, t * v.z * v.z + c, 0,  //
               0, 0, 0, 1);
  return pOut;
}

// Expects a unit quaternion and does not normalise it; another length would not give a pure
// rotation. For 90 degrees about z, z * z and z * w are both 0.5, so the first row is (0, 1, 0).
D3DXMATRIX* WINAPI D3DXMatrixRotationQuaternion(D3DXMATRIX* pOut, const D3DXQUATERNION* pQ) {
  const float x = pQ->x, y = pQ->y, z = pQ->z, w = pQ->w;
  *pOut = Make(1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0,  //
               2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0,  //
               2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0,  //
               0, 0, 0, 1);
  return pOut;
}

// Roll is applied first, then pitch, then yaw, the reverse of the argument order.
// D3DXQuaternionRotationYawPitchRoll uses the same order, so the two must change together.
D3DXMATRIX* WINAPI D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* pOut, float yaw, float pitch, float roll) {
  D3DXMATRIX rz, rx, ry;
  D3DXMatrixRotationZ(&rz, roll);
  D3DXMatrixRotationX(&rx, pitch);
  D3DXMatrixRotationY(&ry, yaw);
  // *pOut holds roll x pitch for a moment and is then both input and output of the second product.
  D3DXMatrixMultiply(pOut, &rz, &rx);
  return D3DXMatrixMultiply(pOut, pOut, &ry);
}

// Chains, in order: shift by minus the scaling centre, inverse scaling rotation, scaling, scaling
// rotation, shift back, then rotation about its centre and translation. A null input pointer drops
// its factor or puts the centre at the origin.
D3DXMATRIX* WINAPI D3DXMatrixTransformation(D3DXMATRIX* pOut, const D3DXVECTOR3* pScalingCenter,
                                            const D3DXQUATERNION* pScalingRotation,
                                            const D3DXVECTOR3* pScaling, const D3DXVECTOR3* pRotationCenter,
                                            const D3DXQUATERNION* pRotation,
                                            const D3DXVECTOR3* pTranslation) {
  const D3DXVECTOR3 zero(0, 0, 0);
  const D3DXVECTOR3 sc = pScalingCenter ? *pScalingCenter : zero;
  const D3DXVECTOR3 rc = pRotationCenter ? *pRotationCenter : zero;
  D3DXMATRIX r;
  r = Translation(-sc);
  if (pScalingRotation) {
    D3DXMATRIX sr, srInv;
    D3DXMatrixRotationQuaternion(&sr, pScalingRotation);
    // The transpose of a rotation is its inverse, so no determinant is needed and this step cannot
    // fail. It holds only for a unit quaternion.
    D3DXMatrixTranspose(&srInv, &sr);
    // Turns the scaling axes onto x, y and z, scales there and turns back. With 45 degrees about
    // z, a scaling of (2, 1, 1) stretches along the diagonal (1, 1, 0).
    r *= srInv;
    if (pScaling) {
      D3DXMATRIX s;
      r *= *D3DXMatrixScaling(&s, pScaling->x, pScaling->y, pScaling->z);
    }
    r *= sr;
  } else if (pScaling) {
    D3DXMATRIX s;
    r *= *D3DXMatrixScaling(&s, pScaling->x, pScaling->y, pScaling->z);
  }
  r *= Translation(sc);
  return RotateAboutAndTranslate(pOut, r, rc, pRotation, pTranslation);
}

D3DXMATRIX* WINAPI D3DXMatrixTransformation2D(D3DXMATRIX* pOut, const D3DXVECTOR2* pScalingCenter,
                                              float ScalingRotation, const D3DXVECTOR2* pScaling,
                                              const D3DXVECTOR2* pRotationCenter, float Rotation,
                                              const D3DXVECTOR2* pTranslation) {
  // Each of these is filled only if its pointer was given, and null is passed on otherwise, so an
  // unfilled one is not read. The z values, 0 for offsets and 1 for scale, keep z unchanged.
  D3DXVECTOR3 sc, s, rc, t;
  if (pScalingCenter) sc = D3DXVECTOR3(pScalingCenter->x, pScalingCenter->y, 0);
  if (pScaling) s = D3DXVECTOR3(pScaling->x, pScaling->y, 1);
  if (pRotationCenter) rc = D3DXVECTOR3(pRotationCenter->x, pRotationCenter->y, 0);
  if (pTranslation) t = D3DXVECTOR3(pTranslation->x, pTranslation->y, 0);
  // A quaternion holds the sine and cosine of half the angle; with x = y = 0 the axis is z. Angle
  // 0 gives (0, 0, 0, 1), the identity.
  const D3DXQUATERNION sr(0, 0, std::sin(ScalingRotation / 2), std::cos(ScalingRotation / 2));
  const D3DXQUATERNION r(0, 0, std::sin(Rotation / 2), std::cos(Rotation / 2));
  return D3DXMatrixTransformation(pOut, pScalingCenter ? &sc : nullptr, &sr, pScaling ? &s : nullptr,
                                  pRotationCenter ? &rc : nullptr, &r, pTranslation ? &t : nullptr);
}

D3DXMATRIX* WINAPI D3DXMatrixAffineTransformation(D3DXMATRIX* pOut, float Scaling,
                                                  const D3DXVECTOR3* pRotationCenter,
                                                  const D3DXQUATERNION* pRotation,
                                                  const D3DXVECTOR3* pTranslation) {
  D3DXMATRIX r;
  // The scaling is about the origin, not about the rotation centre. Being uniform, it needs no
  // scaling rotation.
  D3DXMatrixScaling(&r, Scaling, Scaling, Scaling);
  const D3DXVECTOR3 rc = pRotationCenter ? *pRotationCenter : D3DXVECTOR3(0, 0, 0);
  return RotateAboutAndTranslate(pOut, r, rc, pRotation, pTranslation);
}

namespace {

// The camera axes become the columns, so multiplying a row vector takes its dot product with each
// axis. The last row subtracts the eye position measured along those axes, which sends the eye to
// the origin.
D3DXMATRIX* LookAt(D3DXMATRIX* pOut, const D3DXVECTOR3& eye, const D3DXVECTOR3& forward,
                   const D3DXVECTOR3& up) {
  D3DXVECTOR3 z, x, y;
  D3DXVec3Normalize(&z, &forward);
  // up need not be perpendicular to the view direction, but must not be parallel to it: a zero
  // cross product leaves x, and then y, zero.
  D3DXVec3Cross(&x, &up, &z);
  D3DXVec3Normalize(&x, &x);
  // Needs no normalising, as z and x are already perpendicular unit vectors.
  D3DXVec3Cross(&y, &z, &x);
  *pOut = Make(x.x, y.x, z.x, 0, x.y, y.y, z.y, 0, x.z, y.z, z.z, 0,  //
               -D3DXVec3Dot(&x, &eye), -D3DXVec3Dot(&y, &eye), -D3DXVec3Dot(&z, &eye), 1);
  return pOut;
}

}  // namespace

D3DXMATRIX* WINAPI D3DXMatrixLookAtRH(D3DXMATRIX* pOut, const D3DXVECTOR3* pEye, const D3DXVECTOR3* pAt,
                                      const D3DXVECTOR3* pUp) {
  // z points from the target back to the eye, so what the camera sees has negative z. With the eye
  // at (0, 0, 5) looking at the origin, the origin lands at z = -5; the left-handed version gives
  // +5.
  return LookAt(pOut, *pEye, *pEye - *pAt, *pUp);
}

D3DXMATRIX* WINAPI D3DXMatrixLookAtLH(D3DXMATRIX* pOut, const D3DXVECTOR3* pEye, const D3DXVECTOR3* pAt,
                                      const D3DXVECTOR3* pUp) {
  return LookAt(pOut, *pEye, *pAt - *pEye, *pUp);
}

// w and h are the size of the view volume at the near plane. The -1 makes the output w equal to
// -z, and after the divide z = -zn gives depth 0 and z = -zf gives 1. zn and zf must differ.
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveRH(D3DXMATRIX* pOut, float w, float h, float zn, float zf) {
  *pOut =
      Make(2 * zn / w, 0, 0, 0, 0, 2 * zn / h, 0, 0, 0, 0, zf / (zn - zf), -1, 0, 0, zn * zf / (zn - zf), 0);
  return pOut;
}

// Here the output w is +z. With zn = 1 and zf = 5 the depth terms are 1.25 and -1.25, so z = 1
// gives 0 and z = 5 gives 5 / 5 = 1.
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveLH(D3DXMATRIX* pOut, float w, float h, float zn, float zf) {
  *pOut =
      Make(2 * zn / w, 0, 0, 0, 0, 2 * zn / h, 0, 0, 0, 0, zf / (zf - zn), 1, 0, 0, zn * zf / (zn - zf), 0);
  return pOut;
}

D3DXMATRIX* WINAPI D3DXMatrixPerspectiveFovRH(D3DXMATRIX* pOut, float fovy, float aspect, float zn,
                                              float zf) {
  // Cotangent of half the vertical angle, in radians. At 90 degrees ys is 1, and an aspect of 2
  // makes xs 0.5, so twice the width fits.
  const float ys = 1.0f / std::tan(fovy / 2);
  const float xs = ys / aspect;
  *pOut = Make(xs, 0, 0, 0, 0, ys, 0, 0, 0, 0, zf / (zn - zf), -1, 0, 0, zn * zf / (zn - zf), 0);
  return pOut;
}

D3DXMATRIX* WINAPI D3DXMatrixPerspectiveFovLH(D3DXMATRIX* pOut, float fovy, float aspect, float zn,
                                              float zf) {
  const float ys = 1.0f / std::tan(fovy / 2);
  const float xs = ys / aspect;
  *pOut = Make(xs, 0, 0, 0, 0, ys, 0, 0, 0, 0, zf / (zf - zn), 1, 0, 0, -zn * zf / (zf - zn), 0);
  return pOut;
}

// l, r, b and t are the window edges on the near plane. The extra terms in the third row grow with
// z, so the divide by w turns them into a constant shift; they vanish for a symmetric window.
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveOffCenterRH(D3DXMATRIX* pOut, float l, float r, float b, float t,
                                                    float zn, float zf) {
  *pOut = Make(2 * zn / (r - l), 0, 0, 0, 0, 2 * zn / (t - b), 0, 0,  //
               (l + r) / (r - l), (t + b) / (t - b), zf / (zn - zf), -1, 0, 0, zn * zf / (zn - zf), 0);
  return pOut;
}

D3DXMATRIX* WINAPI D3DXMatrixPerspectiveOffCenterLH(D3DXMATRIX* pOut, float l, float r, float b, float t,
                                                    float zn, float zf) {
  *pOut = Make(2 * zn / (r - l), 0, 0, 0, 0, 2 * zn / (t - b), 0, 0,  //
               (l + r) / (l - r), (t + b) / (b - t), zf / (zf - zn), 1, 0, 0, zn * zf / (zn - zf), 0);
  return pOut;
}

// The output w stays 1, so depth is linear in z: -zn gives 0 and -zf gives 1.
D3DXMATRIX* WINAPI D3DXMatrixOrthoRH(D3DXMATRIX* pOut, float w, float h, float zn, float zf) {
  *pOut = Make(2 / w, 0, 0, 0, 0, 2 / h, 0, 0, 0, 0, 1 / (zn - zf), 0, 0, 0, zn / (zn - zf), 1);
  return pOut;
}

D3DXMATRIX* WINAPI D3DXMatrixOrthoLH(D3DXMATRIX* pOut, float w, float h, float zn, float zf) {
  *pOut = Make(2 / w, 0, 0, 0, 0, 2 / h, 0, 0, 0, 0, 1 / (zf - zn), 0, 0, 0, zn / (zn - zf), 1);
  return pOut;
}

// The shift sits in the fourth row because there is no divide by z. With l = 0 and r = 800, x = 0
// maps to -1 and x = 800 to 1.
D3DXMATRIX* WINAPI D3DXMatrixOrthoOffCenterRH(D3DXMATRIX* pOut, float l, float r, float b, float t, float zn,
                                              float zf) {
  *pOut = Make(2 / (r - l), 0, 0, 0, 0, 2 / (t - b), 0, 0, 0, 0, 1 / (zn - zf), 0,  //
               (l + r) / (l - r), (t + b) / (b - t), zn / (zn - zf), 1);
  return pOut;
}

D3DXMATRIX* WINAPI D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* pOut, float l, float r, float b, float t, float zn,
                                              float zf) {
  *pOut = Make(2 / (r - l), 0, 0, 0, 0, 2 / (t - b), 0, 0, 0, 0, 1 / (zf - zn), 0,  //
               (l + r) / (l - r), (t + b) / (b - t), zn / (zn - zf), 1);
  return pOut;
}

// Computes d times the identity minus the outer product of plane and light. A light with w = 0 is
// a direction, with w = 1 a point. For the plane y = 0 and the direction (1, 1, 0, 0), d is 1 and
// the point (0, 2, 0) lands at (-2, 0, 0).
D3DXMATRIX* WINAPI D3DXMatrixShadow(D3DXMATRIX* pOut, const D3DXVECTOR4* pLight, const D3DXPLANE* pPlane) {
  D3DXPLANE p;
  D3DXPlaneNormalize(&p, pPlane);
  const D3DXVECTOR4& l = *pLight;
  const float d = p.a * l.x + p.b * l.y + p.c * l.z + p.d * l.w;
  const float pl[4] = {p.a, p.b, p.c, p.d};
  const float lv[4] = {l.x, l.y, l.z, l.w};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) pOut->m[i][j] = (i == j ? d : 0.0f) - pl[i] * lv[j];
  return pOut;
}

D3DXMATRIX* WINAPI D3DXMatrixReflect(D3DXMATRIX* pOut, const D3DXPLANE* pPlane) {
  D3DXPLANE p;
  // The factor 2 in the matrix is right only for a unit normal. For the plane y = 1, d is -1, so y
  // = 3 maps to -3 + 2 = -1.
  D3DXPlaneNormalize(&p, pPlane);
  const float a = p.a, b = p.b, c = p.c, d = p.d;
  *pOut = Make(1 - 2 * a * a, -2 * a * b, -2 * a * c, 0,  //
               -2 * a * b, 1 - 2 * b * b, -2 * b * c, 0,  //
               -2 * a * c, -2 * b * c, 1 - 2 * c * c, 0,  //
               -2 * a * d, -2 * b * d, -2 * c * d, 1);
  return pOut;
}
