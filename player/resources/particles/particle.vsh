; Particle quads: every corner carries the particle's world position; the corner offset is added in view
; space, so the quad always faces the camera.
; c0-c3 view matrix (transposed), c4-c7 projection matrix (transposed).
vs.1.1
dcl_position v0
dcl_color v1
dcl_texcoord0 v2
dcl_texcoord1 v3
m4x4 r0, v0, c0
add r0.xy, r0.xy, v2.xy
m4x4 oPos, r0, c4
mov oT0, v3
mov oD0, v1
