// Pond water surface. The mesh comes in world space (MatrixWorld is the identity); the reflection,
// refraction and depth targets were rendered with the projection scaled and shifted by ProjectionScale and
// ProjectionShift, so a surface point finds itself in them from its own clip position.
// Defines: USE_REFRACTION_TEXTURE (refraction and depth targets, else the diffuse texture shows through),
// USE_SPECULAR_PLANAR_TEXTURE (a planar specular texture is added), USE_SPECULAR_LIGHTSOURCE (a second,
// additive pass with the first light's highlight), USE_REFLECTION_DEPTH_TEXTURE (the reflection fades
// with the depth of what it mirrors).

float4x4 World : MatrixWorld;
float4x4 WorldView : MatrixWorldView;
float4x4 WorldViewProjection : MatrixWorldViewProjection;

float4 BumpDispl1 : BumpTexCoordDispl1;
float4 BumpDispl2 : BumpTexCoordDispl2;
float4 BumpDispl3 : BumpTexCoordDispl3;
float BumpTile : BumpTexCoordTile = 5;
float4 BumpCorrection : BumpCorrection = {0.5, 0.5, 0.5, 0};
float BumpAttenuationMin : BumpAttenuationMin = 0;
float BumpAttenuationMax : BumpAttenuationMax = 100000;

float RefractIntensity : RefractIntensityPixel = 0.2;
float RefractAttenuation : RefractAttenuation = 0;
float4 RefractFogColor : RefractFogColor = {0, 1, 0, 1};
float4 RefractShadeColor : RefractShadeColor = {0, 1, 0, 1};
float ReflectIntensity : ReflectIntensityPixel = 0.1;
float4 ReflectShadeColor : ReflectShadeColor = {1, 0, 0, 1};
float FresnelPower : FresnelPow = 3;
float ReflectionContrast : ReflectionContrast = 1;
float ReflectionBrightness : ReflectionBrightness = 1;
float PlanarVsCubemap : PlanarVsCubemapFactor = 2;

float4 ProjectionScale : ProjectionScale = {0.5, 0.5, 1, 1};
float4 ProjectionShift : ProjectionShift = {0, 0, 0, 0};
float4 EyePosition : EyePosition;

float FogDensity : FogDensity = 0.00001;
float FogDensity2 : FogDensity2 = 0.0000000001;
float4 FogColor : FogColor = {0, 0, 0, 1};

float4 LightPosition : LightPosition;
float4 LightColor : LightColor;
float SpecularPower : SpecularPower = 40;
float SpecularLevel : SpecularLevel = 2;
float SpecularIntensity : SpecularIntensityPixel = 1;

texture DiffuseTexture : TextureDiffuse;
texture BumpTexture : TextureBump;
texture ReflectionTexture : TextureReflection;
texture RefractionTexture : TextureRefraction;
texture DepthTexture : TextureDepth;
texture EnvironmentTexture : TextureEnvironment;
texture SpecularTexture : TextureSpecular;
texture ReflectionDepthTexture : TextureReflectionDepth;

sampler2D DiffuseSampler = sampler_state
{
    Texture = <DiffuseTexture>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = Linear;
    AddressU = Wrap;
    AddressV = Wrap;
};
sampler2D BumpSampler = sampler_state
{
    Texture = <BumpTexture>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = Linear;
    AddressU = Wrap;
    AddressV = Wrap;
};
sampler2D ReflectionSampler = sampler_state
{
    Texture = <ReflectionTexture>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = None;
    AddressU = Clamp;
    AddressV = Clamp;
};
sampler2D RefractionSampler = sampler_state
{
    Texture = <RefractionTexture>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = None;
    AddressU = Clamp;
    AddressV = Clamp;
};
sampler2D DepthSampler = sampler_state
{
    Texture = <DepthTexture>;
    MinFilter = Point;
    MagFilter = Point;
    MipFilter = None;
    AddressU = Clamp;
    AddressV = Clamp;
};
samplerCUBE EnvironmentSampler = sampler_state
{
    Texture = <EnvironmentTexture>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = Linear;
};
sampler2D SpecularSampler = sampler_state
{
    Texture = <SpecularTexture>;
    MinFilter = Linear;
    MagFilter = Linear;
    AddressU = Clamp;
    AddressV = Clamp;
};
sampler2D ReflectionDepthSampler = sampler_state
{
    Texture = <ReflectionDepthTexture>;
    MinFilter = Point;
    MagFilter = Point;
    AddressU = Clamp;
    AddressV = Clamp;
};

struct VS_OUTPUT
{
    float4 position : POSITION;
    float2 uv       : TEXCOORD0;
    float4 screen   : TEXCOORD1;  // clip position
    float3 world    : TEXCOORD2;
};

VS_OUTPUT SurfaceVS(float3 position : POSITION, float2 uv : TEXCOORD0)
{
    VS_OUTPUT o;
    float4 world = mul(float4(position, 1), World);
    o.position = mul(world, WorldViewProjection);
    o.screen = o.position;
    o.world = world.xyz;
    o.uv = uv;
    return o;
}

// Where the surface point lies in the refraction and depth targets (the reflection target has v mirrored).
float2 TargetCoordinates(float4 screen)
{
    float2 ndc = screen.xy / screen.w;
    return float2(0.5 + (ndc.x + ProjectionShift.x) * ProjectionScale.x,
                  0.5 - (ndc.y + ProjectionShift.y) * ProjectionScale.y);
}

// The averaged bump normal of the three scrolled samples, z up, its tilt fading with distance.
float3 BumpNormal(float2 uv, float distance)
{
    float2 tiled = uv * BumpTile;
    float3 b = tex2D(BumpSampler, tiled + BumpDispl1.xy).xyz + tex2D(BumpSampler, tiled + BumpDispl2.xy).xyz +
               tex2D(BumpSampler, tiled + BumpDispl3.xy).xyz;
    float2 tilt = (b.xy / 3 - BumpCorrection.xy) * 2;
    float fade = 1 - saturate((distance - BumpAttenuationMin) / max(BumpAttenuationMax - BumpAttenuationMin, 0.001));
    return normalize(float3(tilt * fade, 1));
}

float4 SurfacePS(VS_OUTPUT i) : COLOR
{
    float3 toEye = EyePosition.xyz - i.world;
    float distance = length(toEye);
    float3 view = toEye / max(distance, 0.001);
    float3 n = BumpNormal(i.uv, distance);
    float2 target = TargetCoordinates(i.screen);

    // What lies under the surface.
#ifdef USE_REFRACTION_TEXTURE
    float depth = tex2D(DepthSampler, target).r;
    float2 refractUv = target + n.xy * RefractIntensity * saturate(depth * 4);
    float3 under = tex2D(RefractionSampler, refractUv).rgb * RefractShadeColor.rgb;
    under *= exp(-RefractAttenuation * depth);
    under = lerp(under, RefractFogColor.rgb, saturate(depth));
#else
    float3 under = tex2D(DiffuseSampler, i.uv).rgb * RefractShadeColor.rgb;
#endif

    // What the surface mirrors: the planar reflection, and the environment where the planar has little.
    float2 reflectUv = float2(target.x, 1 - target.y) + n.xy * ReflectIntensity;
    float3 planar = tex2D(ReflectionSampler, reflectUv).rgb;
    planar = saturate((planar - 0.5) * ReflectionContrast + 0.5) * ReflectionBrightness;
    float3 environment = texCUBE(EnvironmentSampler, reflect(-view, n)).rgb;
    float planarShare = saturate(PlanarVsCubemap * 0.5);
#ifdef USE_REFLECTION_DEPTH_TEXTURE
    planarShare *= 1 - saturate(tex2D(ReflectionDepthSampler, reflectUv).r);
#endif
    float3 mirrored = lerp(environment, planar, planarShare) * ReflectShadeColor.rgb;
#ifdef USE_SPECULAR_PLANAR_TEXTURE
    mirrored += tex2D(SpecularSampler, reflectUv).rgb * SpecularIntensity;
#endif

    float fresnel = pow(max(1 - saturate(dot(n, view)), 1e-6), FresnelPower);  // pow(0, 0) is undefined
    float3 colour = lerp(under, mirrored, saturate(fresnel));
    float fog = exp(-distance * distance * FogDensity2);
    return float4(lerp(FogColor.rgb, colour, fog), 1);
}

#ifdef USE_SPECULAR_LIGHTSOURCE
float4 HighlightPS(VS_OUTPUT i) : COLOR
{
    float3 view = normalize(EyePosition.xyz - i.world);
    float3 n = BumpNormal(i.uv, length(EyePosition.xyz - i.world));
    float3 toLight = normalize(LightPosition.xyz - i.world);
    float highlight = pow(saturate(dot(reflect(-toLight, n), view)), SpecularPower) * SpecularLevel;
    return float4(LightColor.rgb * highlight * SpecularIntensity, 1);
}
#endif

technique main
{
    pass Surface
    {
        VertexShader = compile vs_2_0 SurfaceVS();
        PixelShader = compile ps_2_0 SurfacePS();
        ZEnable = True;
        ZWriteEnable = False;
        AlphaBlendEnable = False;
        AlphaTestEnable = False;
        FogEnable = False;
        CullMode = None;
    }
#ifdef USE_SPECULAR_LIGHTSOURCE
    pass Highlight
    {
        VertexShader = compile vs_2_0 SurfaceVS();
        PixelShader = compile ps_2_0 HighlightPS();
        AlphaBlendEnable = True;
        SrcBlend = One;
        DestBlend = One;
    }
#endif
}
