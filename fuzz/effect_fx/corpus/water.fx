// two techniques, one switched by a define
float4x4 WorldViewProj : MatrixWorldViewProjection;
float4 Tint : RefractFogColor < string UIName = "Fog colour"; float UIMax = 2.5; > = {1, 0.5, 0.25, 1};
float FresnelPow : FresnelPow = 3.0;
float Unused : Nothing;
texture BumpTex : TextureBump;
sampler2D BumpSampler = sampler_state
{
    Texture = <BumpTex>;
    MinFilter = Linear;
    AddressU = Wrap;
};

struct VS_OUT { float4 pos : POSITION; float2 uv : TEXCOORD0; };

VS_OUT VS(float4 p : POSITION, float2 uv : TEXCOORD0)
{
    VS_OUT o;
    o.pos = mul(p, WorldViewProj);
    o.uv = uv;
    return o;
}

float4 PS(VS_OUT i) : COLOR
{
#ifdef USE_SPECULAR_LIGHTSOURCE
    return tex2D(BumpSampler, i.uv) * pow(Tint, FresnelPow);
#else
    return tex2D(BumpSampler, i.uv) * Tint;
#endif
}

technique main < string Kind = "surface"; >
{
    pass P0
    {
        VertexShader = compile vs_2_0 VS();
        PixelShader = compile ps_2_0 PS();
        AlphaBlendEnable = True;
        SrcBlend = SrcAlpha;
        DestBlend = InvSrcAlpha;
        CullMode = None;
        ZWriteEnable = false;
    }
#ifdef USE_SPECULAR_LIGHTSOURCE
    pass Specular
    {
        SrcBlend = One;
        DestBlend = One;
    }
#endif
}

technique simple
{
    pass { VertexShader = compile vs_2_0 VS(); PixelShader = NULL; FogEnable = false; }
}
