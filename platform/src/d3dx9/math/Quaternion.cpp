// D3DX quaternion functions: (x, y, z) the vector part, w the scalar part.
#include <d3dx9math.h>

#include <cmath>

// Creates, multiplies, inverts and interpolates quaternions and converts them from and to other
// rotation forms. Products keep the order of the matrix functions: the first operand's rotation
// acts first. Multiplication and interpolation read their inputs before writing *pOut, so they
// work in place, as operator*= requires. Normalising or inverting a zero quaternion gives zero
// instead of dividing by it.
D3DXQUATERNION& D3DXQUATERNION::operator*=(const D3DXQUATERNION& q) {
  D3DXQuaternionMultiply(this, this, &q);
  return *this;
}

void WINAPI D3DXQuaternionToAxisAngle(const D3DXQUATERNION* pQ, D3DXVECTOR3* pAxis, float* pAngle) {
  // The vector part is copied as it is, so for a unit quaternion its length is sin(angle / 2), not
  // 1.
  if (pAxis) *pAxis = D3DXVECTOR3(pQ->x, pQ->y, pQ->z);
  if (pAngle) {
    // Rounding can push w just past 1, where acos would return NaN.
    const float w = pQ->w > 1.0f ? 1.0f : (pQ->w < -1.0f ? -1.0f : pQ->w);
    *pAngle = 2.0f * std::acos(w);
  }
}

D3DXQUATERNION* WINAPI D3DXQuaternionRotationMatrix(D3DXQUATERNION* pOut, const D3DXMATRIX* pM) {
  const D3DXMATRIX& m = *pM;
  const float trace = m._11 + m._22 + m._33;
  D3DXQUATERNION q;
  // Each branch divides by four times a component that is well away from zero for a rotation
  // matrix. A half turn about x has the diagonal (1, -1, -1) and trace -1, so the next branch runs
  // with s = 4 and gives x = 1, w = 0.
  if (trace > 0.0f) {
    const float s = 2.0f * std::sqrt(trace + 1.0f);
    q.w = 0.25f * s;
    q.x = (m._23 - m._32) / s;
    q.y = (m._31 - m._13) / s;
    q.z = (m._12 - m._21) / s;
  } else if (m._11 >= m._22 && m._11 >= m._33) {
    const float s = 2.0f * std::sqrt(1.0f + m._11 - m._22 - m._33);
    q.x = 0.25f * s;
    q.y = (m._12 + m._21) / s;
    q.z = (m._13 + m._31) / s;
    q.w = (m._23 - m._32) / s;
  } else if (m._22 >= m._33) {
    const float s = 2.0f * std::sqrt(1.0f + m._22 - m._11 - m._33);
    q.x = (m._12 + m._21) / s;
    q.y = 0.25f * s;
    q.z = (m._23 + m._32) / s;
    q.w = (m._31 - m._13) / s;
  } else {
    const float s = 2.0f * std::sqrt(1.0f + m._33 - m._11 - m._22);
    q.x = (m._13 + m._31) / s;
    q.y = (m._23 + m._32) / s;
    q.z = 0.25f * s;
    q.w = (m._12 - m._21) / s;
  }
  *pOut = q;
  return pOut;
}

D3DXQUATERNION* WINAPI D3DXQuaternionRotationAxis(D3DXQUATERNION* pOut, const D3DXVECTOR3* pV, float angle) {
  D3DXVECTOR3 v;
  D3DXVec3Normalize(&v, pV);
  const float s = std::sin(angle / 2);
  *pOut = D3DXQUATERNION(v.x * s, v.y * s, v.z * s, std::cos(angle / 2));
  return pOut;
}

D3DXQUATERNION* WINAPI D3DXQuaternionRotationYawPitchRoll(D3DXQUATERNION* pOut, float yaw, float pitch,
                                                          float roll) {
  // Roll about z, then pitch about x, then yaw about y.
  const float sy = std::sin(yaw / 2), cy = std::cos(yaw / 2);
  const float sp = std::sin(pitch / 2), cp = std::cos(pitch / 2);
  const float sr = std::sin(roll / 2), cr = std::cos(roll / 2);
  *pOut = D3DXQUATERNION(cy * sp * cr + sy * cp * sr, sy * cp * cr - cy * sp * sr,
                         cy * cp * sr - sy * sp * cr, cy * cp * cr + sy * sp * sr);
  return pOut;
}

D3DXQUATERNION* WINAPI D3DXQuaternionMultiply(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ1,
                                              const D3DXQUATERNION* pQ2) {
  // Hamilton product a b with a = Q2, b = Q1.
  const D3DXQUATERNION a = *pQ2, b = *pQ1;
  *pOut = D3DXQUATERNION(
      a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
      a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
  return pOut;
}

D3DXQUATERNION* WINAPI D3DXQuaternionNormalize(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ) {
  const float len = D3DXQuaternionLength(pQ);
  if (len == 0.0f) {
    *pOut = D3DXQUATERNION(0, 0, 0, 0);
  } else {
    *pOut = D3DXQUATERNION(pQ->x / len, pQ->y / len, pQ->z / len, pQ->w / len);
  }
  return pOut;
}

// The conjugate divided by the squared length; for a unit quaternion that is just the conjugate.
// (0, 0, 0, 2) has n = 4 and gives w = 0.5.
D3DXQUATERNION* WINAPI D3DXQuaternionInverse(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ) {
  const float n = D3DXQuaternionLengthSq(pQ);
  if (n == 0.0f) {
    *pOut = D3DXQUATERNION(0, 0, 0, 0);
  } else {
    *pOut = D3DXQUATERNION(-pQ->x / n, -pQ->y / n, -pQ->z / n, pQ->w / n);
  }
  return pOut;
}

D3DXQUATERNION* WINAPI D3DXQuaternionSlerp(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ1,
                                           const D3DXQUATERNION* pQ2, float t) {
  float dot = D3DXQuaternionDot(pQ1, pQ2);
  float sign = 1.0f;
  // q and -q are the same rotation, so a negative dot product means the negated second input is
  // nearer. Using it makes the interpolation take the shorter arc.
  if (dot < 0.0f) {
    dot = -dot;
    sign = -1.0f;
  }
  float k1, k2;
  if (dot > 0.9999f) {
    // Nearly the same rotation: linear interpolation avoids dividing by sin(~0).
    k1 = 1.0f - t;
    k2 = t;
  } else {
    const float theta = std::acos(dot);
    const float s = std::sin(theta);
    k1 = std::sin((1.0f - t) * theta) / s;
    k2 = std::sin(t * theta) / s;
  }
  // With the sign flipped, t = 1 yields -Q2, which differs from Q2 in its components but not as a
  // rotation.
  k2 *= sign;
  const D3DXQUATERNION a = *pQ1, b = *pQ2;
  *pOut = D3DXQUATERNION(k1 * a.x + k2 * b.x, k1 * a.y + k2 * b.y, k1 * a.z + k2 * b.z, k1 * a.w + k2 * b.w);
  return pOut;
}
