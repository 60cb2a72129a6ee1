vs_1_1
mov oPos, v0 /* never closed
mov oD0, v0
