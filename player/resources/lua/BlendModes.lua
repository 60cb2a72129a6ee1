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

-- HLSL functions Blend<Mode>(float3 base, float3 blend) for every mode, and the luminance helper BlendLum.
-- Color scales the blend colour so that its luminance becomes the base's (at most 1 per channel).
function BlendFunctionsSource()
  return [[
float BlendLum(float3 c)
{
    return dot(c, float3(0.3, 0.59, 0.11));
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
    return saturate(base + blend);
}

float3 BlendColor(float3 base, float3 blend)
{
    return saturate(blend * (BlendLum(base) / max(BlendLum(blend), 0.001)));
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

local function Saturate(x)
  return math.min(math.max(x, 0), 1)
end

local channel = {
  Multiply = function(a, b) return a * b end,
  Overlay = function(a, b)
    if a < 0.5 then return 2 * a * b end
    return 1 - 2 * (1 - a) * (1 - b)
  end,
  Add = function(a, b) return Saturate(a + b) end,
  Screen = function(a, b) return 1 - (1 - a) * (1 - b) end,
}

function BlendValue(mixType, base, blend)
  local name = BlendModeName(mixType)
  if name == "Color" then
    local scale = Lum(base) / math.max(Lum(blend), 0.001)
    return { Saturate(blend[1] * scale), Saturate(blend[2] * scale), Saturate(blend[3] * scale) }
  end
  local f = channel[name]
  return { f(base[1], blend[1]), f(base[2], blend[2]), f(base[3], blend[3]) }
end
