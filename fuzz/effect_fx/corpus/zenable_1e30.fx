technique t { pass p { ZEnable = 1e30; } }
