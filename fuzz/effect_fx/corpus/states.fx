float4 A : S < string n = "x"; int k = 3; > = float4(1, 2, -3, 4);
technique t < float f = 1; > { pass p { ColorWriteEnable = Red | Green; MinFilter[1] = Point; Texture[1] = <T>; ZFunc = LessEqual; } }
