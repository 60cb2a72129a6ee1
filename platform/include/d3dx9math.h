// D3DX math types and functions: row vectors (a point is transformed as v x M), left-handed by default.
#pragma once

#include <d3d9types.h>
#include <windef.h>

#include <cmath>

#define D3DX_PI (3.14159265358979323846f)
// Derived from D3DX_PI as a float expression, so code that mixes the two stays in single
// precision.
#define D3DX_1BYPI (1.0f / D3DX_PI)
// The argument is parenthesised, so D3DXToRadian(a + b) converts the whole sum. The angle-taking
// functions below work in radians: 90 degrees becomes about 1.5708.
#define D3DXToRadian(degree) ((degree) * (D3DX_PI / 180.0f))
#define D3DXToDegree(radian) ((radian) * (180.0f / D3DX_PI))

#define D3DX_16F_DIG 3
#define D3DX_16F_EPSILON 4.8875809e-4f
// Largest finite half, 65504. Larger magnitudes have no finite 16-bit representation.
#define D3DX_16F_MAX 6.550400e+004f
// Smallest positive normal half, 2 to the power -14. Subnormal halves lie between this and zero,
// so it is not the smallest positive value the format can hold.
#define D3DX_16F_MIN 6.1035156e-5f

struct D3DXMATRIX;
struct D3DXQUATERNION;

// 16-bit IEEE half float.
struct D3DXFLOAT16 {
  // Defaulted, so a plain local declaration leaves the bits indeterminate, while an explicit
  // D3DXFLOAT16() is zeroed. The vector, matrix, quaternion, plane and colour types below follow
  // the same rule.
  D3DXFLOAT16() = default;
  // Implicit on purpose of use: together with operator float it lets halves appear in float
  // expressions, where the arithmetic runs in 32 bits and precision is lost on the store back.
  D3DXFLOAT16(float f);
  D3DXFLOAT16(const D3DXFLOAT16& f) = default;
  D3DXFLOAT16& operator=(const D3DXFLOAT16& f) = default;
  operator float() const;
  // Compares the stored bits, not the numeric values. Plus zero (0x0000) and minus zero (0x8000)
  // therefore differ here, and a NaN equals another with the same bits, both unlike a float
  // comparison.
  bool operator==(const D3DXFLOAT16& f) const { return value == f.value; }
  bool operator!=(const D3DXFLOAT16& f) const { return value != f.value; }

  // Raw bit pattern and the sole data member, so an array of this type is a packed run of 16-bit
  // values. Assigning an integer here sets bits; it does not convert a number.
  WORD value;
};

// Two adjacent floats with value semantics. The float pointer conversions depend on x coming first
// and y directly after it, so a new member or a virtual function would break code that reads the
// vector as an array.
struct D3DXVECTOR2 {
  D3DXVECTOR2() = default;
  // Reads two floats from f, which must not be null. Being explicit, it keeps a bare float pointer
  // from turning into a vector unnoticed in a call.
  explicit D3DXVECTOR2(const float* f) : x(f[0]), y(f[1]) {}
  D3DXVECTOR2(float fx, float fy) : x(fx), y(fy) {}

  // Makes v[1] mean y and lets the vector be passed where a float array is expected. The pointer
  // refers to this object's own storage, so writes change the vector and it must not outlive it.
  operator float*() { return &x; }
  operator const float*() const { return &x; }

  D3DXVECTOR2& operator+=(const D3DXVECTOR2& v) {
    x += v.x;
    y += v.y;
    return *this;
  }
  D3DXVECTOR2& operator-=(const D3DXVECTOR2& v) {
    x -= v.x;
    y -= v.y;
    return *this;
  }
  D3DXVECTOR2& operator*=(float f) {
    x *= f;
    y *= f;
    return *this;
  }
  D3DXVECTOR2& operator/=(float f) {
    // One division and then multiplications, so the last bit can differ from dividing each
    // component directly. There is no zero check: (0, 2) / 0 gives NaN for x, from 0 times
    // infinity, and infinity for y.
    const float inv = 1.0f / f;
    x *= inv;
    y *= inv;
    return *this;
  }

  D3DXVECTOR2 operator+() const { return *this; }
  D3DXVECTOR2 operator-() const { return D3DXVECTOR2(-x, -y); }
  D3DXVECTOR2 operator+(const D3DXVECTOR2& v) const { return D3DXVECTOR2(x + v.x, y + v.y); }
  D3DXVECTOR2 operator-(const D3DXVECTOR2& v) const { return D3DXVECTOR2(x - v.x, y - v.y); }
  D3DXVECTOR2 operator*(float f) const { return D3DXVECTOR2(x * f, y * f); }
  D3DXVECTOR2 operator/(float f) const {
    const float inv = 1.0f / f;
    return D3DXVECTOR2(x * inv, y * inv);
  }
  // A friend rather than a member because the left operand is a float; it allows 2.0f * v beside v
  // * 2.0f.
  friend D3DXVECTOR2 operator*(float f, const D3DXVECTOR2& v) { return D3DXVECTOR2(f * v.x, f * v.y); }

  // Exact comparison with no tolerance, so results of different calculations rarely match. A
  // vector holding a NaN is not equal even to itself, while -0 equals +0.
  bool operator==(const D3DXVECTOR2& v) const { return x == v.x && y == v.y; }
  bool operator!=(const D3DXVECTOR2& v) const { return !(*this == v); }

  float x, y;
};

// Adds operators but no data to D3DVECTOR, so it keeps the same size and layout and can be handed
// to interfaces that take the base structure. A new field here would break arrays shared between
// the two.
struct D3DXVECTOR3 : public D3DVECTOR {
  D3DXVECTOR3() = default;
  explicit D3DXVECTOR3(const float* f) : D3DVECTOR{f[0], f[1], f[2]} {}
  // Implicit, so a plain D3DVECTOR from a Direct3D structure can be used directly as an operand or
  // argument of this type.
  D3DXVECTOR3(const D3DVECTOR& v) : D3DVECTOR(v) {}
  D3DXVECTOR3(float fx, float fy, float fz) : D3DVECTOR{fx, fy, fz} {}

  // Relies on the base storing x, y and z next to each other; indices 0 to 2 are the valid range.
  operator float*() { return &x; }
  operator const float*() const { return &x; }

  D3DXVECTOR3& operator+=(const D3DXVECTOR3& v) {
    x += v.x;
    y += v.y;
    z += v.z;
    return *this;
  }
  D3DXVECTOR3& operator-=(const D3DXVECTOR3& v) {
    x -= v.x;
    y -= v.y;
    z -= v.z;
    return *this;
  }
  D3DXVECTOR3& operator*=(float f) {
    x *= f;
    y *= f;
    z *= f;
    return *this;
  }
  D3DXVECTOR3& operator/=(float f) {
    // Same reciprocal scheme as D3DXVECTOR2: a zero divisor yields infinities or NaNs instead of
    // an error.
    const float inv = 1.0f / f;
    x *= inv;
    y *= inv;
    z *= inv;
    return *this;
  }

  D3DXVECTOR3 operator+() const { return *this; }
  D3DXVECTOR3 operator-() const { return D3DXVECTOR3(-x, -y, -z); }
  D3DXVECTOR3 operator+(const D3DXVECTOR3& v) const { return D3DXVECTOR3(x + v.x, y + v.y, z + v.z); }
  D3DXVECTOR3 operator-(const D3DXVECTOR3& v) const { return D3DXVECTOR3(x - v.x, y - v.y, z - v.z); }
  D3DXVECTOR3 operator*(float f) const { return D3DXVECTOR3(x * f, y * f, z * f); }
  D3DXVECTOR3 operator/(float f) const {
    const float inv = 1.0f / f;
    return D3DXVECTOR3(x * inv, y * inv, z * inv);
  }
  friend D3DXVECTOR3 operator*(float f, const D3DXVECTOR3& v) {
    return D3DXVECTOR3(f * v.x, f * v.y, f * v.z);
  }

  bool operator==(const D3DXVECTOR3& v) const { return x == v.x && y == v.y && z == v.z; }
  bool operator!=(const D3DXVECTOR3& v) const { return !(*this == v); }
};

// Homogeneous vector, and the result type of the transforms that keep w. Here w is ordinary data:
// the arithmetic, length and comparison operations treat it like x, y and z.
struct D3DXVECTOR4 {
  D3DXVECTOR4() = default;
  explicit D3DXVECTOR4(const float* f) : x(f[0]), y(f[1]), z(f[2]), w(f[3]) {}
  // The caller chooses w. With row vectors it multiplies the fourth row of a matrix, where
  // translation sits, so 1 makes v a point that moves and 0 a direction that does not.
  D3DXVECTOR4(const D3DVECTOR& v, float fw) : x(v.x), y(v.y), z(v.z), w(fw) {}
  D3DXVECTOR4(float fx, float fy, float fz, float fw) : x(fx), y(fy), z(fz), w(fw) {}

  operator float*() { return &x; }
  operator const float*() const { return &x; }

  D3DXVECTOR4& operator+=(const D3DXVECTOR4& v) {
    x += v.x;
    y += v.y;
    z += v.z;
    w += v.w;
    return *this;
  }
  D3DXVECTOR4& operator-=(const D3DXVECTOR4& v) {
    x -= v.x;
    y -= v.y;
    z -= v.z;
    w -= v.w;
    return *this;
  }
  D3DXVECTOR4& operator*=(float f) {
    x *= f;
    y *= f;
    z *= f;
    w *= f;
    return *this;
  }
  D3DXVECTOR4& operator/=(float f) {
    const float inv = 1.0f / f;
    x *= inv;
    y *= inv;
    z *= inv;
    w *= inv;
    return *this;
  }

  D3DXVECTOR4 operator+() const { return *this; }
  D3DXVECTOR4 operator-() const { return D3DXVECTOR4(-x, -y, -z, -w); }
  D3DXVECTOR4 operator+(const D3DXVECTOR4& v) const {
    return D3DXVECTOR4(x + v.x, y + v.y, z + v.z, w + v.w);
  }
  D3DXVECTOR4 operator-(const D3DXVECTOR4& v) const {
    return D3DXVECTOR4(x - v.x, y - v.y, z - v.z, w - v.w);
  }
  D3DXVECTOR4 operator*(float f) const { return D3DXVECTOR4(x * f, y * f, z * f, w * f); }
  D3DXVECTOR4 operator/(float f) const {
    const float inv = 1.0f / f;
    return D3DXVECTOR4(x * inv, y * inv, z * inv, w * inv);
  }
  friend D3DXVECTOR4 operator*(float f, const D3DXVECTOR4& v) {
    return D3DXVECTOR4(f * v.x, f * v.y, f * v.z, f * v.w);
  }

  bool operator==(const D3DXVECTOR4& v) const { return x == v.x && y == v.y && z == v.z && w == v.w; }
  bool operator!=(const D3DXVECTOR4& v) const { return !(*this == v); }

  float x, y, z, w;
};

// 4x4 matrix stored row by row, with no data beyond D3DMATRIX. The m array and the _11 to _44
// names refer to the same storage. Since points are row vectors, translation lies in the fourth
// row, _41 to _43.
struct D3DXMATRIX : public D3DMATRIX {
  D3DXMATRIX() = default;
  explicit D3DXMATRIX(const float* f) {
    // Row is i / 4 and column i % 4, so f[6] lands in m[1][2], which is _23. The source must hold
    // 16 floats in row order; a column-ordered array would load transposed.
    for (int i = 0; i < 16; ++i) m[i / 4][i % 4] = f[i];
  }
  D3DXMATRIX(const D3DMATRIX& mat) : D3DMATRIX(mat) {}
  // Arguments run along the rows, so a matrix literal reads in the source as it does on paper.
  D3DXMATRIX(float f11, float f12, float f13, float f14, float f21, float f22, float f23, float f24,
             float f31, float f32, float f33, float f34, float f41, float f42, float f43, float f44) {
    _11 = f11, _12 = f12, _13 = f13, _14 = f14;
    _21 = f21, _22 = f22, _23 = f23, _24 = f24;
    _31 = f31, _32 = f32, _33 = f33, _34 = f34;
    _41 = f41, _42 = f42, _43 = f43, _44 = f44;
  }

  // Indices start at zero while the field names start at one: (3, 0) is _41. Nothing checks the
  // range, so both must be 0 to 3.
  float& operator()(UINT row, UINT col) { return m[row][col]; }
  float operator()(UINT row, UINT col) const { return m[row][col]; }

  // Flat view in row order: element row * 4 + col, so index 12 is _41, the x translation.
  operator float*() { return &_11; }
  operator const float*() const { return &_11; }

  D3DXMATRIX& operator*=(const D3DXMATRIX& mat);
  D3DXMATRIX& operator+=(const D3DXMATRIX& mat) {
    // An element is read and written in the same step and not used again, so adding a matrix to
    // itself correctly doubles it.
    for (int i = 0; i < 16; ++i) m[i / 4][i % 4] += mat.m[i / 4][i % 4];
    return *this;
  }
  D3DXMATRIX& operator-=(const D3DXMATRIX& mat) {
    for (int i = 0; i < 16; ++i) m[i / 4][i % 4] -= mat.m[i / 4][i % 4];
    return *this;
  }
  // The factor is taken by value, so scaling a matrix by one of its own elements uses the original
  // number throughout. All 16 elements scale, including _44.
  D3DXMATRIX& operator*=(float f) {
    for (int i = 0; i < 16; ++i) m[i / 4][i % 4] *= f;
    return *this;
  }
  // Multiplies by the reciprocal. A zero divisor turns zero elements into NaN and the others into
  // infinities.
  D3DXMATRIX& operator/=(float f) { return *this *= 1.0f / f; }

  D3DXMATRIX operator+() const { return *this; }
  D3DXMATRIX operator-() const { return *this * -1.0f; }
  // Order matters. With row vectors v x (A x B) equals (v x A) x B, so the left matrix acts first,
  // as in world * view * projection.
  D3DXMATRIX operator*(const D3DXMATRIX& mat) const;
  // Works on a copy and reuses the compound operator, so neither operand changes and the two forms
  // cannot drift apart. The other binary operators here that take a copy follow the same pattern.
  D3DXMATRIX operator+(const D3DXMATRIX& mat) const { return D3DXMATRIX(*this) += mat; }
  D3DXMATRIX operator-(const D3DXMATRIX& mat) const { return D3DXMATRIX(*this) -= mat; }
  D3DXMATRIX operator*(float f) const { return D3DXMATRIX(*this) *= f; }
  D3DXMATRIX operator/(float f) const { return D3DXMATRIX(*this) /= f; }
  friend D3DXMATRIX operator*(float f, const D3DXMATRIX& mat) { return mat * f; }

  // Element by element and exact, stopping at the first difference. A matrix containing a NaN is
  // unequal to itself.
  bool operator==(const D3DXMATRIX& mat) const {
    for (int i = 0; i < 16; ++i)
      if (m[i / 4][i % 4] != mat.m[i / 4][i % 4]) return false;
    return true;
  }
  bool operator!=(const D3DXMATRIX& mat) const { return !(*this == mat); }
};
typedef D3DXMATRIX* LPD3DXMATRIX;

// x, y, z form the vector part and w the scalar part, stored in that order; no rotation is (0, 0,
// 0, 1). The operators do not keep the length at one, so renormalise after sums or scaling before
// using the result as a rotation.
struct D3DXQUATERNION {
  D3DXQUATERNION() = default;
  explicit D3DXQUATERNION(const float* f) : x(f[0]), y(f[1]), z(f[2]), w(f[3]) {}
  D3DXQUATERNION(float fx, float fy, float fz, float fw) : x(fx), y(fy), z(fz), w(fw) {}

  operator float*() { return &x; }
  operator const float*() const { return &x; }

  D3DXQUATERNION& operator+=(const D3DXQUATERNION& q) {
    x += q.x;
    y += q.y;
    z += q.z;
    w += q.w;
    return *this;
  }
  D3DXQUATERNION& operator-=(const D3DXQUATERNION& q) {
    x -= q.x;
    y -= q.y;
    z -= q.z;
    w -= q.w;
    return *this;
  }
  // Rotation by this, then by q (as D3DXQuaternionMultiply(this, this, q)).
  D3DXQUATERNION& operator*=(const D3DXQUATERNION& q);
  D3DXQUATERNION& operator*=(float f) {
    x *= f;
    y *= f;
    z *= f;
    w *= f;
    return *this;
  }
  D3DXQUATERNION& operator/=(float f) { return *this *= 1.0f / f; }

  D3DXQUATERNION operator+() const { return *this; }
  // Flips all four components, which for a unit quaternion still describes the same rotation. The
  // opposite rotation comes from D3DXQuaternionConjugate, which leaves w alone.
  D3DXQUATERNION operator-() const { return D3DXQUATERNION(-x, -y, -z, -w); }
  D3DXQUATERNION operator+(const D3DXQUATERNION& q) const { return D3DXQUATERNION(*this) += q; }
  D3DXQUATERNION operator-(const D3DXQUATERNION& q) const { return D3DXQUATERNION(*this) -= q; }
  // Copies this and applies *=, so a * b turns by a first and then by b. That matches the reading
  // order of matrix products with row vectors.
  D3DXQUATERNION operator*(const D3DXQUATERNION& q) const { return D3DXQUATERNION(*this) *= q; }
  D3DXQUATERNION operator*(float f) const { return D3DXQUATERNION(*this) *= f; }
  D3DXQUATERNION operator/(float f) const { return D3DXQUATERNION(*this) /= f; }
  friend D3DXQUATERNION operator*(float f, const D3DXQUATERNION& q) { return q * f; }

  // Compares components, not rotations: q and -q turn a point identically yet count as different
  // here.
  bool operator==(const D3DXQUATERNION& q) const { return x == q.x && y == q.y && z == q.z && w == q.w; }
  bool operator!=(const D3DXQUATERNION& q) const { return !(*this == q); }

  float x, y, z, w;
};

// Plane a*x + b*y + c*z + d = 0.
struct D3DXPLANE {
  D3DXPLANE() = default;
  explicit D3DXPLANE(const float* f) : a(f[0]), b(f[1]), c(f[2]), d(f[3]) {}
  D3DXPLANE(float fa, float fb, float fc, float fd) : a(fa), b(fb), c(fc), d(fd) {}

  operator float*() { return &a; }
  operator const float*() const { return &a; }

  // Scales d along with the normal, so a non-zero factor leaves the same plane but changes
  // measured distances. Doubling (0, 1, 0, -2) gives (0, 2, 0, -4), still y = 2, yet
  // D3DXPlaneDotCoord at y = 5 then returns 6 instead of 3.
  D3DXPLANE& operator*=(float f) {
    a *= f;
    b *= f;
    c *= f;
    d *= f;
    return *this;
  }
  D3DXPLANE& operator/=(float f) { return *this *= 1.0f / f; }

  D3DXPLANE operator+() const { return *this; }
  // The same set of points facing the other way: the sign of D3DXPlaneDotCoord flips, so front and
  // back swap.
  D3DXPLANE operator-() const { return D3DXPLANE(-a, -b, -c, -d); }
  D3DXPLANE operator*(float f) const { return D3DXPLANE(*this) *= f; }
  D3DXPLANE operator/(float f) const { return D3DXPLANE(*this) /= f; }
  friend D3DXPLANE operator*(float f, const D3DXPLANE& p) { return p * f; }

  // Compares coefficients, so (0, 1, 0, -2) and (0, 2, 0, -4) are unequal although both describe y
  // = 2. Bring planes to a common scale before comparing them.
  bool operator==(const D3DXPLANE& p) const { return a == p.a && b == p.b && c == p.c && d == p.d; }
  bool operator!=(const D3DXPLANE& p) const { return !(*this == p); }

  float a, b, c, d;
};

// Colour with float channels; converts to a D3DCOLOR (A8R8G8B8) by clamping to 0..1 and rounding.
struct D3DXCOLOR {
  D3DXCOLOR() = default;
  // Unpacks one byte per channel, alpha in the top byte, and maps 0..255 to 0..1. For 0x80FF0000
  // this gives a = 128/255, about 0.502, r = 1 and g = b = 0.
  D3DXCOLOR(DWORD argb)
      : r(static_cast<float>((argb >> 16) & 0xff) / 255.0f),
        g(static_cast<float>((argb >> 8) & 0xff) / 255.0f),
        b(static_cast<float>(argb & 0xff) / 255.0f),
        a(static_cast<float>((argb >> 24) & 0xff) / 255.0f) {}
  // Array order is r, g, b, a, which differs from the alpha-first order of the packed DWORD.
  explicit D3DXCOLOR(const float* f) : r(f[0]), g(f[1]), b(f[2]), a(f[3]) {}
  D3DXCOLOR(const D3DCOLORVALUE& c) : r(c.r), g(c.g), b(c.b), a(c.a) {}
  D3DXCOLOR(float fr, float fg, float fb, float fa) : r(fr), g(fg), b(fb), a(fa) {}

  // Clamping comes before the conversion so that the result fits in eight bits; a larger value
  // would spill into the neighbouring channel when the DWORD conversion shifts and combines the
  // bytes.
  static DWORD ToByte(float c) {
    if (c >= 1.0f) return 0xff;
    if (c <= 0.0f) return 0;
    // Adding 0.5 before the truncating cast rounds to the nearest step: 0.5 becomes 127.5 + 0.5 =
    // 128. A channel unpacked from a byte n as n / 255 returns to n.
    return static_cast<DWORD>(c * 255.0f + 0.5f);
  }
  // Packs for A8R8G8B8: (1, 0.5, 0, 1) gives 0xFFFF8000. This loses precision and anything outside
  // 0..1, so keep the float form until the last step.
  operator DWORD() const { return (ToByte(a) << 24) | (ToByte(r) << 16) | (ToByte(g) << 8) | ToByte(b); }

  operator float*() { return &r; }
  operator const float*() const { return &r; }
  // These four conversions reinterpret the object in place instead of copying, so writes through
  // the result change this colour. They hold only while r, g, b, a match the order and type of the
  // D3DCOLORVALUE fields.
  operator D3DCOLORVALUE*() { return reinterpret_cast<D3DCOLORVALUE*>(&r); }
  operator const D3DCOLORVALUE*() const { return reinterpret_cast<const D3DCOLORVALUE*>(&r); }
  operator D3DCOLORVALUE&() { return *reinterpret_cast<D3DCOLORVALUE*>(&r); }
  operator const D3DCOLORVALUE&() const { return *reinterpret_cast<const D3DCOLORVALUE*>(&r); }

  // Channels are not clamped, so sums may pass 1 and differences fall below 0. Intermediate
  // results thus survive: 0.8 + 0.7 = 1.5, halved afterwards, is 0.75; clamping first would have
  // given 0.5.
  D3DXCOLOR& operator+=(const D3DXCOLOR& c) {
    r += c.r;
    g += c.g;
    b += c.b;
    a += c.a;
    return *this;
  }
  D3DXCOLOR& operator-=(const D3DXCOLOR& c) {
    r -= c.r;
    g -= c.g;
    b -= c.b;
    a -= c.a;
    return *this;
  }
  // Alpha is scaled too. To dim a colour without making it more transparent, restore a afterwards.
  D3DXCOLOR& operator*=(float f) {
    r *= f;
    g *= f;
    b *= f;
    a *= f;
    return *this;
  }
  D3DXCOLOR& operator/=(float f) { return *this *= 1.0f / f; }

  D3DXCOLOR operator+() const { return *this; }
  // Arithmetic negation, giving channels below zero for ordinary colours. The photographic
  // complement is D3DXColorNegative.
  D3DXCOLOR operator-() const { return D3DXCOLOR(-r, -g, -b, -a); }
  D3DXCOLOR operator+(const D3DXCOLOR& c) const { return D3DXCOLOR(*this) += c; }
  D3DXCOLOR operator-(const D3DXCOLOR& c) const { return D3DXCOLOR(*this) -= c; }
  D3DXCOLOR operator*(float f) const { return D3DXCOLOR(*this) *= f; }
  D3DXCOLOR operator/(float f) const { return D3DXCOLOR(*this) /= f; }
  friend D3DXCOLOR operator*(float f, const D3DXCOLOR& c) { return c * f; }

  // Compares the floats, so colours that pack to the same DWORD can still differ: 0.5 and 0.501
  // both become byte 128 but are unequal here.
  bool operator==(const D3DXCOLOR& c) const { return r == c.r && g == c.g && b == c.b && a == c.a; }
  bool operator!=(const D3DXCOLOR& c) const { return !(*this == c); }

  float r, g, b, a;
};

// ---- half floats ----
D3DXFLOAT16* WINAPI D3DXFloat32To16Array(D3DXFLOAT16* pOut, const float* pIn, UINT n);
// In both array conversions n counts values, not bytes: n halves occupy 2n bytes and the matching
// floats 4n.
float* WINAPI D3DXFloat16To32Array(float* pOut, const D3DXFLOAT16* pIn, UINT n);

// ---- 2D vectors ----
inline float D3DXVec2Length(const D3DXVECTOR2* pV) {
  return std::sqrt(pV->x * pV->x + pV->y * pV->y);
}
// Avoids the square root. To test against a radius, compare with its square: (3, 4) gives 25,
// which equals 5 * 5.
inline float D3DXVec2LengthSq(const D3DXVECTOR2* pV) {
  return pV->x * pV->x + pV->y * pV->y;
}
inline float D3DXVec2Dot(const D3DXVECTOR2* a, const D3DXVECTOR2* b) {
  return a->x * b->x + a->y * b->y;
}
// z component of the 3D cross product.
inline float D3DXVec2CCW(const D3DXVECTOR2* a, const D3DXVECTOR2* b) {
  // The sign tells the turn from a to b: (1, 0) and (0, 1) give +1, counter-clockwise with y up,
  // and swapping them gives -1. Zero means parallel or a zero vector; the magnitude is the area of
  // the parallelogram they span.
  return a->x * b->y - a->y * b->x;
}
// The result is built as a temporary before it is stored, so pOut may be a or b. Returning pOut
// lets calls be nested; the other inline functions with a pOut follow the same scheme.
inline D3DXVECTOR2* D3DXVec2Add(D3DXVECTOR2* pOut, const D3DXVECTOR2* a, const D3DXVECTOR2* b) {
  *pOut = D3DXVECTOR2(a->x + b->x, a->y + b->y);
  return pOut;
}
inline D3DXVECTOR2* D3DXVec2Subtract(D3DXVECTOR2* pOut, const D3DXVECTOR2* a, const D3DXVECTOR2* b) {
  *pOut = D3DXVECTOR2(a->x - b->x, a->y - b->y);
  return pOut;
}
// Picks per component, so the result may match neither input: (1, 5) and (3, 2) give (1, 2).
// Paired with D3DXVec2Maximize it grows a bounding box point by point.
inline D3DXVECTOR2* D3DXVec2Minimize(D3DXVECTOR2* pOut, const D3DXVECTOR2* a, const D3DXVECTOR2* b) {
  *pOut = D3DXVECTOR2(a->x < b->x ? a->x : b->x, a->y < b->y ? a->y : b->y);
  return pOut;
}
inline D3DXVECTOR2* D3DXVec2Maximize(D3DXVECTOR2* pOut, const D3DXVECTOR2* a, const D3DXVECTOR2* b) {
  *pOut = D3DXVECTOR2(a->x > b->x ? a->x : b->x, a->y > b->y ? a->y : b->y);
  return pOut;
}
inline D3DXVECTOR2* D3DXVec2Scale(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV, float s) {
  *pOut = D3DXVECTOR2(pV->x * s, pV->y * s);
  return pOut;
}
// The factor s is not clamped. Between 2 and 6, s = 0.25 gives 3 while s = 1.5 runs past the end
// to 8.
inline D3DXVECTOR2* D3DXVec2Lerp(D3DXVECTOR2* pOut, const D3DXVECTOR2* a, const D3DXVECTOR2* b, float s) {
  *pOut = D3DXVECTOR2(a->x + s * (b->x - a->x), a->y + s * (b->y - a->y));
  return pOut;
}
D3DXVECTOR2* WINAPI D3DXVec2Normalize(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV);
// Curve from pV1 at s = 0 to pV2 at s = 1, leaving and arriving along pT1 and pT2. Longer tangents
// bend the curve more, so their length matters as well as their direction.
D3DXVECTOR2* WINAPI D3DXVec2Hermite(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV1, const D3DXVECTOR2* pT1,
                                    const D3DXVECTOR2* pV2, const D3DXVECTOR2* pT2, float s);
// The curve runs from pV1 to pV2; pV0 and pV3 just shape the tangents at those ends. Sliding the
// four points along by one continues the path smoothly.
D3DXVECTOR2* WINAPI D3DXVec2CatmullRom(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV0, const D3DXVECTOR2* pV1,
                                       const D3DXVECTOR2* pV2, const D3DXVECTOR2* pV3, float s);
// f and g weight pV2 and pV3, leaving 1 - f - g for pV1. The point lies within the triangle when f
// and g are at least 0 and their sum is at most 1.
D3DXVECTOR2* WINAPI D3DXVec2BaryCentric(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV1, const D3DXVECTOR2* pV2,
                                        const D3DXVECTOR2* pV3, float f, float g);
// (x, y, 0, 1) x M.
D3DXVECTOR4* WINAPI D3DXVec2Transform(D3DXVECTOR4* pOut, const D3DXVECTOR2* pV, const D3DXMATRIX* pM);
// (x, y, 0, 1) x M, divided by w.
D3DXVECTOR2* WINAPI D3DXVec2TransformCoord(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV, const D3DXMATRIX* pM);
// (x, y, 0, 0) x M.
D3DXVECTOR2* WINAPI D3DXVec2TransformNormal(D3DXVECTOR2* pOut, const D3DXVECTOR2* pV, const D3DXMATRIX* pM);

// ---- 3D vectors ----
inline float D3DXVec3Length(const D3DXVECTOR3* pV) {
  return std::sqrt(pV->x * pV->x + pV->y * pV->y + pV->z * pV->z);
}
inline float D3DXVec3LengthSq(const D3DXVECTOR3* pV) {
  return pV->x * pV->x + pV->y * pV->y + pV->z * pV->z;
}
// For unit vectors this is the cosine of the angle between them; zero means perpendicular and a
// negative value means more than 90 degrees apart.
inline float D3DXVec3Dot(const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  return a->x * b->x + a->y * b->y + a->z * b->z;
}
// Components mix both inputs, so storing them one at a time into an aliased pOut would spoil the
// later ones; the temporary prevents that. The x axis crossed with the y axis gives z, swapping
// the inputs flips the sign, and parallel inputs give zero.
inline D3DXVECTOR3* D3DXVec3Cross(D3DXVECTOR3* pOut, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  *pOut = D3DXVECTOR3(a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x);
  return pOut;
}
inline D3DXVECTOR3* D3DXVec3Add(D3DXVECTOR3* pOut, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  *pOut = D3DXVECTOR3(a->x + b->x, a->y + b->y, a->z + b->z);
  return pOut;
}
inline D3DXVECTOR3* D3DXVec3Subtract(D3DXVECTOR3* pOut, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  *pOut = D3DXVECTOR3(a->x - b->x, a->y - b->y, a->z - b->z);
  return pOut;
}
// When folding points into a box, start from the first point or from very large values; starting
// from zero would wrongly include the origin.
inline D3DXVECTOR3* D3DXVec3Minimize(D3DXVECTOR3* pOut, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  *pOut = D3DXVECTOR3(a->x < b->x ? a->x : b->x, a->y < b->y ? a->y : b->y, a->z < b->z ? a->z : b->z);
  return pOut;
}
inline D3DXVECTOR3* D3DXVec3Maximize(D3DXVECTOR3* pOut, const D3DXVECTOR3* a, const D3DXVECTOR3* b) {
  *pOut = D3DXVECTOR3(a->x > b->x ? a->x : b->x, a->y > b->y ? a->y : b->y, a->z > b->z ? a->z : b->z);
  return pOut;
}
inline D3DXVECTOR3* D3DXVec3Scale(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV, float s) {
  *pOut = D3DXVECTOR3(pV->x * s, pV->y * s, pV->z * s);
  return pOut;
}
// Interpolated directions lose length: halfway between the x and y unit vectors is (0.5, 0.5, 0),
// about 0.707 long. Normalise when a unit vector is needed.
inline D3DXVECTOR3* D3DXVec3Lerp(D3DXVECTOR3* pOut, const D3DXVECTOR3* a, const D3DXVECTOR3* b, float s) {
  *pOut = D3DXVECTOR3(a->x + s * (b->x - a->x), a->y + s * (b->y - a->y), a->z + s * (b->z - a->z));
  return pOut;
}
// Unit vector; the zero vector stays zero.
D3DXVECTOR3* WINAPI D3DXVec3Normalize(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV);
D3DXVECTOR3* WINAPI D3DXVec3Hermite(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pT1,
                                    const D3DXVECTOR3* pV2, const D3DXVECTOR3* pT2, float s);
// Catmull-Rom spline through pV1 (s = 0) and pV2 (s = 1).
D3DXVECTOR3* WINAPI D3DXVec3CatmullRom(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV0, const D3DXVECTOR3* pV1,
                                       const D3DXVECTOR3* pV2, const D3DXVECTOR3* pV3, float s);
// V1 + f (V2 - V1) + g (V3 - V1).
D3DXVECTOR3* WINAPI D3DXVec3BaryCentric(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2,
                                        const D3DXVECTOR3* pV3, float f, float g);
// (x, y, z, 1) x M.
D3DXVECTOR4* WINAPI D3DXVec3Transform(D3DXVECTOR4* pOut, const D3DXVECTOR3* pV, const D3DXMATRIX* pM);
// (x, y, z, 1) x M, divided by w.
D3DXVECTOR3* WINAPI D3DXVec3TransformCoord(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV, const D3DXMATRIX* pM);
// Object space to the viewport and back, through world x view x projection (a null matrix counts as
// identity).
D3DXVECTOR3* WINAPI D3DXVec3Project(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV, const D3DVIEWPORT9* pViewport,
                                    const D3DXMATRIX* pProjection, const D3DXMATRIX* pView,
                                    const D3DXMATRIX* pWorld);
// Inverse of D3DXVec3Project, so it needs the same viewport and matrices. pV holds viewport x and
// y plus a depth in z; two calls at the same pixel with different depths give two points on the
// picking ray.
D3DXVECTOR3* WINAPI D3DXVec3Unproject(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV, const D3DVIEWPORT9* pViewport,
                                      const D3DXMATRIX* pProjection, const D3DXMATRIX* pView,
                                      const D3DXMATRIX* pWorld);
// (x, y, z, 0) x M.
D3DXVECTOR3* WINAPI D3DXVec3TransformNormal(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV, const D3DXMATRIX* pM);
// Array forms: strides in bytes between consecutive vectors.
D3DXVECTOR4* WINAPI D3DXVec3TransformArray(D3DXVECTOR4* pOut, UINT OutStride, const D3DXVECTOR3* pV,
                                           UINT VStride, const D3DXMATRIX* pM, UINT n);
// n counts vectors, while the strides allow a position to sit inside a larger vertex: with a
// stride of 32, vector 3 is read 96 bytes from the start.
D3DXVECTOR3* WINAPI D3DXVec3TransformCoordArray(D3DXVECTOR3* pOut, UINT OutStride, const D3DXVECTOR3* pV,
                                                UINT VStride, const D3DXMATRIX* pM, UINT n);
// Translation has no effect because w is 0. For surface normals under non-uniform scaling, pass
// the inverse transpose of the point matrix, or they stop being perpendicular to the surface.
D3DXVECTOR3* WINAPI D3DXVec3TransformNormalArray(D3DXVECTOR3* pOut, UINT OutStride, const D3DXVECTOR3* pV,
                                                 UINT VStride, const D3DXMATRIX* pM, UINT n);

// ---- 4D vectors ----
inline float D3DXVec4Length(const D3DXVECTOR4* pV) {
  // Includes w, so (3, 4, 0, 1) measures the square root of 26, about 5.1, not 5. For a spatial
  // length use the 3D form.
  return std::sqrt(pV->x * pV->x + pV->y * pV->y + pV->z * pV->z + pV->w * pV->w);
}
inline float D3DXVec4LengthSq(const D3DXVECTOR4* pV) {
  return pV->x * pV->x + pV->y * pV->y + pV->z * pV->z + pV->w * pV->w;
}
inline float D3DXVec4Dot(const D3DXVECTOR4* a, const D3DXVECTOR4* b) {
  return a->x * b->x + a->y * b->y + a->z * b->z + a->w * b->w;
}
inline D3DXVECTOR4* D3DXVec4Add(D3DXVECTOR4* pOut, const D3DXVECTOR4* a, const D3DXVECTOR4* b) {
  *pOut = D3DXVECTOR4(a->x + b->x, a->y + b->y, a->z + b->z, a->w + b->w);
  return pOut;
}
inline D3DXVECTOR4* D3DXVec4Subtract(D3DXVECTOR4* pOut, const D3DXVECTOR4* a, const D3DXVECTOR4* b) {
  *pOut = D3DXVECTOR4(a->x - b->x, a->y - b->y, a->z - b->z, a->w - b->w);
  return pOut;
}
inline D3DXVECTOR4* D3DXVec4Minimize(D3DXVECTOR4* pOut, const D3DXVECTOR4* a, const D3DXVECTOR4* b) {
  *pOut = D3DXVECTOR4(a->x < b->x ? a->x : b->x, a->y < b->y ? a->y : b->y, a->z < b->z ? a->z : b->z,
                      a->w < b->w ? a->w : b->w);
  return pOut;
}
inline D3DXVECTOR4* D3DXVec4Maximize(D3DXVECTOR4* pOut, const D3DXVECTOR4* a, const D3DXVECTOR4* b) {
  *pOut = D3DXVECTOR4(a->x > b->x ? a->x : b->x, a->y > b->y ? a->y : b->y, a->z > b->z ? a->z : b->z,
                      a->w > b->w ? a->w : b->w);
  return pOut;
}
inline D3DXVECTOR4* D3DXVec4Scale(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV, float s) {
  *pOut = D3DXVECTOR4(pV->x * s, pV->y * s, pV->z * s, pV->w * s);
  return pOut;
}
inline D3DXVECTOR4* D3DXVec4Lerp(D3DXVECTOR4* pOut, const D3DXVECTOR4* a, const D3DXVECTOR4* b, float s) {
  *pOut = D3DXVECTOR4(a->x + s * (b->x - a->x), a->y + s * (b->y - a->y), a->z + s * (b->z - a->z),
                      a->w + s * (b->w - a->w));
  return pOut;
}
// Divides by the four-component length. This is not the perspective divide by w.
D3DXVECTOR4* WINAPI D3DXVec4Normalize(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV);
// Uses the w stored in pV, unlike D3DXVec3Transform, which supplies 1.
D3DXVECTOR4* WINAPI D3DXVec4Transform(D3DXVECTOR4* pOut, const D3DXVECTOR4* pV, const D3DXMATRIX* pM);
D3DXVECTOR4* WINAPI D3DXVec4TransformArray(D3DXVECTOR4* pOut, UINT OutStride, const D3DXVECTOR4* pV,
                                           UINT VStride, const D3DXMATRIX* pM, UINT n);

// ---- matrices ----
inline D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* pOut) {
  *pOut = D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  return pOut;
}
// Exact test, so a matrix multiplied by its computed inverse may fail it through rounding.
// Elements equal to -0 still pass.
inline BOOL D3DXMatrixIsIdentity(const D3DXMATRIX* pM) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (pM->m[i][j] != (i == j ? 1.0f : 0.0f)) return FALSE;
  return TRUE;
}
// Zero means the matrix has no inverse. For an affine transform, a negative value means it
// mirrors, which reverses triangle winding.
float WINAPI D3DXMatrixDeterminant(const D3DXMATRIX* pM);
// pOut may be one of the inputs.
D3DXMATRIX* WINAPI D3DXMatrixMultiply(D3DXMATRIX* pOut, const D3DXMATRIX* pM1, const D3DXMATRIX* pM2);
// transpose(M1 x M2).
D3DXMATRIX* WINAPI D3DXMatrixMultiplyTranspose(D3DXMATRIX* pOut, const D3DXMATRIX* pM1,
                                               const D3DXMATRIX* pM2);
// Swaps rows and columns. For a pure rotation this is also the inverse, which no longer holds once
// scaling or translation is present.
D3DXMATRIX* WINAPI D3DXMatrixTranspose(D3DXMATRIX* pOut, const D3DXMATRIX* pM);
// Null (pOut untouched) when M is singular; the determinant goes to pDeterminant when given.
D3DXMATRIX* WINAPI D3DXMatrixInverse(D3DXMATRIX* pOut, float* pDeterminant, const D3DXMATRIX* pM);
// A negative factor mirrors along its axis, and a zero factor flattens it and makes the matrix
// singular.
D3DXMATRIX* WINAPI D3DXMatrixScaling(D3DXMATRIX* pOut, float sx, float sy, float sz);
// The offsets go into _41, _42 and _43, so points with w = 1 move and directions with w = 0 stay
// unchanged.
D3DXMATRIX* WINAPI D3DXMatrixTranslation(D3DXMATRIX* pOut, float x, float y, float z);
// Angles for the three axis rotations are in radians. A positive quarter turn takes +y to +z here,
// +z to +x in D3DXMatrixRotationY and +x to +y in D3DXMatrixRotationZ.
D3DXMATRIX* WINAPI D3DXMatrixRotationX(D3DXMATRIX* pOut, float angle);
D3DXMATRIX* WINAPI D3DXMatrixRotationY(D3DXMATRIX* pOut, float angle);
D3DXMATRIX* WINAPI D3DXMatrixRotationZ(D3DXMATRIX* pOut, float angle);
// Clockwise about the axis looking from its tip toward the origin (left-handed); the axis is normalised.
D3DXMATRIX* WINAPI D3DXMatrixRotationAxis(D3DXMATRIX* pOut, const D3DXVECTOR3* pV, float angle);
// Expects a unit quaternion; otherwise the result is not a pure rotation. Call
// D3DXQuaternionNormalize first when the value comes from sums or long chains of products.
D3DXMATRIX* WINAPI D3DXMatrixRotationQuaternion(D3DXMATRIX* pOut, const D3DXQUATERNION* pQ);
// Roll about z, then pitch about x, then yaw about y.
D3DXMATRIX* WINAPI D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* pOut, float yaw, float pitch, float roll);
// Msc^-1 x Msr^-1 x Ms x Msr x Msc x Mrc^-1 x Mr x Mrc x Mt; null arguments stand for identity terms.
D3DXMATRIX* WINAPI D3DXMatrixTransformation(D3DXMATRIX* pOut, const D3DXVECTOR3* pScalingCenter,
                                            const D3DXQUATERNION* pScalingRotation,
                                            const D3DXVECTOR3* pScaling, const D3DXVECTOR3* pRotationCenter,
                                            const D3DXQUATERNION* pRotation, const D3DXVECTOR3* pTranslation);
// Planar counterpart of D3DXMatrixTransformation: both rotations are about z, so a single angle in
// radians replaces each quaternion.
D3DXMATRIX* WINAPI D3DXMatrixTransformation2D(D3DXMATRIX* pOut, const D3DXVECTOR2* pScalingCenter,
                                              float ScalingRotation, const D3DXVECTOR2* pScaling,
                                              const D3DXVECTOR2* pRotationCenter, float Rotation,
                                              const D3DXVECTOR2* pTranslation);
// Ms x Mrc^-1 x Mr x Mrc x Mt.
D3DXMATRIX* WINAPI D3DXMatrixAffineTransformation(D3DXMATRIX* pOut, float Scaling,
                                                  const D3DXVECTOR3* pRotationCenter,
                                                  const D3DXQUATERNION* pRotation,
                                                  const D3DXVECTOR3* pTranslation);
// The camera looks along -z of view space here and along +z in the LH form, so pair the view
// matrix with a projection of the same handedness. pEye and pAt must differ, and pUp must not be
// parallel to the line between them.
D3DXMATRIX* WINAPI D3DXMatrixLookAtRH(D3DXMATRIX* pOut, const D3DXVECTOR3* pEye, const D3DXVECTOR3* pAt,
                                      const D3DXVECTOR3* pUp);
D3DXMATRIX* WINAPI D3DXMatrixLookAtLH(D3DXMATRIX* pOut, const D3DXVECTOR3* pEye, const D3DXVECTOR3* pAt,
                                      const D3DXVECTOR3* pUp);
// w and h are the size of the view volume at the near plane, so changing zn alone also changes the
// field of view.
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveRH(D3DXMATRIX* pOut, float w, float h, float zn, float zf);
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveLH(D3DXMATRIX* pOut, float w, float h, float zn, float zf);
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveFovRH(D3DXMATRIX* pOut, float fovy, float aspect, float zn, float zf);
// fovy is the full vertical angle in radians and aspect is width over height. At 90 degrees the y
// scale is 1, and with 16:9 the x scale is 0.5625. Depth zn maps to 0 and zf to 1 after the divide
// by w; zn must be above zero and differ from zf.
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveFovLH(D3DXMATRIX* pOut, float fovy, float aspect, float zn, float zf);
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveOffCenterRH(D3DXMATRIX* pOut, float l, float r, float b, float t,
                                                    float zn, float zf);
// The four edges are measured on the near plane and need not be symmetric. Setting l = -w/2, r =
// w/2, b = -h/2 and t = h/2 gives the centred form.
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveOffCenterLH(D3DXMATRIX* pOut, float l, float r, float b, float t,
                                                    float zn, float zf);
D3DXMATRIX* WINAPI D3DXMatrixOrthoRH(D3DXMATRIX* pOut, float w, float h, float zn, float zf);
// Leaves w at 1, so size does not shrink with distance and depth is linear between zn and zf.
D3DXMATRIX* WINAPI D3DXMatrixOrthoLH(D3DXMATRIX* pOut, float w, float h, float zn, float zf);
D3DXMATRIX* WINAPI D3DXMatrixOrthoOffCenterRH(D3DXMATRIX* pOut, float l, float r, float b, float t, float zn,
                                              float zf);
// Swapping b and t flips the picture: l = 0, r = width, b = height, t = 0 puts the origin at the
// top left with y downward, as 2D drawing expects.
D3DXMATRIX* WINAPI D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* pOut, float l, float r, float b, float t, float zn,
                                              float zf);
// Flattens geometry onto the plane as seen from the light (w = 0: directional light).
D3DXMATRIX* WINAPI D3DXMatrixShadow(D3DXMATRIX* pOut, const D3DXVECTOR4* pLight, const D3DXPLANE* pPlane);
// Reflection about the plane (normalised first).
D3DXMATRIX* WINAPI D3DXMatrixReflect(D3DXMATRIX* pOut, const D3DXPLANE* pPlane);

// ---- quaternions ----
inline float D3DXQuaternionLength(const D3DXQUATERNION* pQ) {
  return std::sqrt(pQ->x * pQ->x + pQ->y * pQ->y + pQ->z * pQ->z + pQ->w * pQ->w);
}
inline float D3DXQuaternionLengthSq(const D3DXQUATERNION* pQ) {
  return pQ->x * pQ->x + pQ->y * pQ->y + pQ->z * pQ->z + pQ->w * pQ->w;
}
// For unit quaternions the absolute value is the cosine of half the angle between the rotations. A
// negative value means one of them should be negated to interpolate along the shorter way.
inline float D3DXQuaternionDot(const D3DXQUATERNION* a, const D3DXQUATERNION* b) {
  return a->x * b->x + a->y * b->y + a->z * b->z + a->w * b->w;
}
inline D3DXQUATERNION* D3DXQuaternionIdentity(D3DXQUATERNION* pOut) {
  *pOut = D3DXQUATERNION(0, 0, 0, 1);
  return pOut;
}
// Accepts just w = +1. The quaternion (0, 0, 0, -1) also leaves points unturned but returns false.
inline BOOL D3DXQuaternionIsIdentity(const D3DXQUATERNION* pQ) {
  return pQ->x == 0.0f && pQ->y == 0.0f && pQ->z == 0.0f && pQ->w == 1.0f;
}
// Equals the inverse when the quaternion has unit length; for other lengths D3DXQuaternionInverse
// also makes up for the scale.
inline D3DXQUATERNION* D3DXQuaternionConjugate(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ) {
  *pOut = D3DXQUATERNION(-pQ->x, -pQ->y, -pQ->z, pQ->w);
  return pOut;
}
// Axis (not normalised) and angle 2 acos(w).
void WINAPI D3DXQuaternionToAxisAngle(const D3DXQUATERNION* pQ, D3DXVECTOR3* pAxis, float* pAngle);
// The matrix should be a pure rotation: scaling or mirroring in its upper 3x3 part distorts the
// quaternion, so remove it first.
D3DXQUATERNION* WINAPI D3DXQuaternionRotationMatrix(D3DXQUATERNION* pOut, const D3DXMATRIX* pM);
// Uses half the angle: a quarter turn about z is about (0, 0, 0.7071, 0.7071), with sin 45 degrees
// on the axis and cos 45 degrees in w.
D3DXQUATERNION* WINAPI D3DXQuaternionRotationAxis(D3DXQUATERNION* pOut, const D3DXVECTOR3* pV, float angle);
// Parameters are listed yaw, pitch, roll but applied in the reverse order, roll first, as in
// D3DXMatrixRotationYawPitchRoll.
D3DXQUATERNION* WINAPI D3DXQuaternionRotationYawPitchRoll(D3DXQUATERNION* pOut, float yaw, float pitch,
                                                          float roll);
// Q2 Q1: the rotation Q1 followed by Q2.
D3DXQUATERNION* WINAPI D3DXQuaternionMultiply(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ1,
                                              const D3DXQUATERNION* pQ2);
// Repeated products drift from unit length through rounding, so an orientation updated over many
// frames needs this from time to time.
D3DXQUATERNION* WINAPI D3DXQuaternionNormalize(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ);
// Conjugate over the squared length; the zero quaternion gives zero.
D3DXQUATERNION* WINAPI D3DXQuaternionInverse(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ);
// Spherical interpolation along the shorter arc.
D3DXQUATERNION* WINAPI D3DXQuaternionSlerp(D3DXQUATERNION* pOut, const D3DXQUATERNION* pQ1,
                                           const D3DXQUATERNION* pQ2, float t);

// ---- planes ----
inline float D3DXPlaneDot(const D3DXPLANE* pP, const D3DXVECTOR4* pV) {
  return pP->a * pV->x + pP->b * pV->y + pP->c * pV->z + pP->d * pV->w;
}
// Treats pV as a point with w = 1. With a unit normal the result is the signed distance: plane (0,
// 1, 0, -2) and point (0, 5, 0) give 3. Without one, the sign still tells the side but the value
// is scaled by the normal's length.
inline float D3DXPlaneDotCoord(const D3DXPLANE* pP, const D3DXVECTOR3* pV) {
  return pP->a * pV->x + pP->b * pV->y + pP->c * pV->z + pP->d;
}
// Treats pV as a direction, so d drops out. Zero means the direction runs parallel to the plane,
// and the sign tells whether it goes with or against the normal.
inline float D3DXPlaneDotNormal(const D3DXPLANE* pP, const D3DXVECTOR3* pV) {
  return pP->a * pV->x + pP->b * pV->y + pP->c * pV->z;
}
inline D3DXPLANE* D3DXPlaneScale(D3DXPLANE* pOut, const D3DXPLANE* pP, float s) {
  *pOut = D3DXPLANE(pP->a * s, pP->b * s, pP->c * s, pP->d * s);
  return pOut;
}
// Divides by the length of the normal; a zero normal gives the zero plane.
D3DXPLANE* WINAPI D3DXPlaneNormalize(D3DXPLANE* pOut, const D3DXPLANE* pP);
// Point where the line V1..V2 (extended) meets the plane; null when they are parallel.
D3DXVECTOR3* WINAPI D3DXPlaneIntersectLine(D3DXVECTOR3* pOut, const D3DXPLANE* pP, const D3DXVECTOR3* pV1,
                                           const D3DXVECTOR3* pV2);
// Normal (not normalised) and d = -normal . point.
D3DXPLANE* WINAPI D3DXPlaneFromPointNormal(D3DXPLANE* pOut, const D3DXVECTOR3* pPoint,
                                           const D3DXVECTOR3* pNormal);
// Normal = normalise((V2 - V1) x (V3 - V1)).
D3DXPLANE* WINAPI D3DXPlaneFromPoints(D3DXPLANE* pOut, const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2,
                                      const D3DXVECTOR3* pV3);
// (a, b, c, d) x M: M must be the inverse transpose of the point transform.
D3DXPLANE* WINAPI D3DXPlaneTransform(D3DXPLANE* pOut, const D3DXPLANE* pP, const D3DXMATRIX* pM);

// ---- colours ----
inline D3DXCOLOR* D3DXColorAdd(D3DXCOLOR* pOut, const D3DXCOLOR* a, const D3DXCOLOR* b) {
  *pOut = D3DXCOLOR(a->r + b->r, a->g + b->g, a->b + b->b, a->a + b->a);
  return pOut;
}
// Alpha is subtracted as well, so the difference of two opaque colours has alpha 0.
inline D3DXCOLOR* D3DXColorSubtract(D3DXCOLOR* pOut, const D3DXCOLOR* a, const D3DXCOLOR* b) {
  *pOut = D3DXCOLOR(a->r - b->r, a->g - b->g, a->b - b->b, a->a - b->a);
  return pOut;
}
inline D3DXCOLOR* D3DXColorScale(D3DXCOLOR* pOut, const D3DXCOLOR* pC, float s) {
  *pOut = D3DXCOLOR(pC->r * s, pC->g * s, pC->b * s, pC->a * s);
  return pOut;
}
// Channel-wise product, as when a texture is tinted by a light or material colour: white leaves
// the other colour unchanged and black with alpha 1 removes its colour but keeps its alpha.
inline D3DXCOLOR* D3DXColorModulate(D3DXCOLOR* pOut, const D3DXCOLOR* a, const D3DXCOLOR* b) {
  *pOut = D3DXCOLOR(a->r * b->r, a->g * b->g, a->b * b->b, a->a * b->a);
  return pOut;
}
// Blends alpha at the same rate as the colour channels. Values of s outside 0..1 extrapolate, and
// the result is not clamped.
inline D3DXCOLOR* D3DXColorLerp(D3DXCOLOR* pOut, const D3DXCOLOR* a, const D3DXCOLOR* b, float s) {
  *pOut = D3DXCOLOR(a->r + s * (b->r - a->r), a->g + s * (b->g - a->g), a->b + s * (b->b - a->b),
                    a->a + s * (b->a - a->a));
  return pOut;
}
// 1 - c for r, g, b; alpha kept.
inline D3DXCOLOR* D3DXColorNegative(D3DXCOLOR* pOut, const D3DXCOLOR* pC) {
  *pOut = D3DXCOLOR(1.0f - pC->r, 1.0f - pC->g, 1.0f - pC->b, pC->a);
  return pOut;
}
// Blends between a grey of the same luminance at s = 0 and the original colour at s = 1; larger
// values exaggerate the colour.
D3DXCOLOR* WINAPI D3DXColorAdjustSaturation(D3DXCOLOR* pOut, const D3DXCOLOR* pC, float s);
// Blends between mid grey at c = 0 and the original colour at c = 1; larger values push channels
// away from 0.5 and can take them outside 0..1.
D3DXCOLOR* WINAPI D3DXColorAdjustContrast(D3DXCOLOR* pOut, const D3DXCOLOR* pC, float c);

// ---- vertex formats ----
// Bytes of one vertex of the flexible vertex format.
UINT WINAPI D3DXGetFVFVertexSize(DWORD FVF);
