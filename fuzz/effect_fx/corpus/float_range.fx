float a = 1e39;
float4 b = float4(1, 2, 3, 4) * 1e38 * 1e38;
technique t { pass p { FogStart = 1e39; LightEnable[9999] = true; } }
