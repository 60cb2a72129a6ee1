vs_3_0
dcl_position v0
dcl_texcoord0 o0
defi i0, 4, 0, 1, 0
loop aL, i0
add r0, r0, c[aL + 2]
endloop
if_gt r0.x, c0.x
mov o0, c[a0.x]
endif
(!p0.x) mov r1, r0
