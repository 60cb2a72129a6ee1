vs.1.1
dcl_position v0
dcl_color v1
m4x4 r0, v0, c0
add r0.xy, r0, v2
m4x4 oPos, r0, c4
mov oT0, v3
mov oD0, v1
