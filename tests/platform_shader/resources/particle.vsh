; particle vertex shader, read back as a resource
vs_1_1
dcl_position v0
dcl_color v1
#ifdef SCALE
mul r0, v0, c[SCALE]
#else
mov r0, v0
#endif
m4x4 oPos, r0, c0
mov oD0, v1
