-- Blend formulas of the diffuse mix modes, as HLSL text and as numbers (for checks).
-- Mix types: 1 multiply, 2 overlay, 3 add, 4 color, 5 screen; any other value counts as multiply.

BlendModes = {
  [1] = "Multiply",
  [2] = "Overlay",
  [3] = "Add",
  [4] = "Color",
  [5] = "Screen",
}

-- The name of a mix type ("Multiply" for unknown types).
function BlendModeName(mixType)
  return BlendModes[mixType] or BlendModes[1]
end

-- HLSL functions Blend<Mode>(float3 base, float3 blend) for every mode, and the luminosity helpers.
function BlendFunctionsSource()
  return [[
float BlendLum(float3 c)
{
    return dot(c, float3(0.3, 0.59, 0.11));
}

float3 BlendClipColor(float3 c)
{
    float l = BlendLum(c);
    float n = min(min(c.r, c.g), c.b);
    float x = max(max(c.r, c.g), c.b);
    if (n < 0.0)
        c = l + (c - l) * l / (l - n);
    if (x > 1.0)
        c = l + (c - l) * (1.0 - l) / (x - l);
    return c;
}

float3 BlendSetLum(float3 c, float l)
{
    return BlendClipColor(c + (l - BlendLum(c)));
}

float3 BlendMultiply(float3 base, float3 blend)
{
    return base * blend;
}

float3 BlendOverlay(float3 base, float3 blend)
{
    float3 low = 2.0 * base * blend;
    float3 high = 1.0 - 2.0 * (1.0 - base) * (1.0 - blend);
    return lerp(low, high, step(0.5, base));
}

float3 BlendAdd(float3 base, float3 blend)
{
    return min(base + blend, 1.0);
}

float3 BlendColor(float3 base, float3 blend)
{
    return BlendSetLum(blend, BlendLum(base));
}

float3 BlendScreen(float3 base, float3 blend)
{
    return 1.0 - (1.0 - base) * (1.0 - blend);
}
]]
end

-- Prints the HLSL functions.
function PrintBlendFunctions()
  print(BlendFunctionsSource())
end

-- The HLSL expression that mixes base with blend by a mix type, for example "BlendOverlay(a, b)".
function BlendExpression(mixType, base, blend)
  return "Blend" .. BlendModeName(mixType) .. "(" .. base .. ", " .. blend .. ")"
end

-- The same formulas on colours {r, g, b} with channels 0..1, for checking the HLSL.
local function Lum(c)
  return 0.3 * c[1] + 0.59 * c[2] + 0.11 * c[3]
end

local function ClipColor(c)
  local l = Lum(c)
  local n = math.min(c[1], c[2], c[3])
  local x = math.max(c[1], c[2], c[3])
  local out = { c[1], c[2], c[3] }
  if n < 0 then
    for i = 1, 3 do out[i] = l + (out[i] - l) * l / (l - n) end
  end
  if x > 1 then
    for i = 1, 3 do out[i] = l + (out[i] - l) * (1 - l) / (x - l) end
  end
  return out
end

local function SetLum(c, l)
  local d = l - Lum(c)
  return ClipColor({ c[1] + d, c[2] + d, c[3] + d })
end

local channel = {
  Multiply = function(a, b) return a * b end,
  Overlay = function(a, b)
    if a < 0.5 then return 2 * a * b end
    return 1 - 2 * (1 - a) * (1 - b)
  end,
  Add = function(a, b) return math.min(a + b, 1) end,
  Screen = function(a, b) return 1 - (1 - a) * (1 - b) end,
}

function BlendValue(mixType, base, blend)
  local name = BlendModeName(mixType)
  if name == "Color" then
    return SetLum(blend, Lum(base))
  end
  local f = channel[name]
  return { f(base[1], blend[1]), f(base[2], blend[2]), f(base[3], blend[3]) }
end
