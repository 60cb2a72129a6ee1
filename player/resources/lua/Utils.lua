-- Helpers for meta text: formatted output and the variables of the material.

-- Prints a formatted text (string.format rules), without a line break.
function printf(format, ...)
  print(string.format(format, ...))
end

-- Prints its arguments followed by a line break.
function println(...)
  print(...)
  print("\n")
end

-- The integer value of a material variable (0 when the material does not set it).
function Var(name)
  return Variable[name]
end

-- True when the variable is set to a value other than 0.
function IsSet(name)
  return Variable[name] ~= 0
end

-- a when condition holds, else b.
function Choose(condition, a, b)
  if condition then
    return a
  end
  return b
end

-- Prints text only when condition holds.
function PrintIf(condition, text)
  if condition then
    print(text)
  end
end

-- The elements of list joined with separator.
function Join(list, separator)
  return table.concat(list, separator or "")
end

-- The texture-coordinate set a map uses ("Diffuse" reads DiffuseTexCoordIndex).
function TexCoordIndex(map)
  return Variable[map .. "TexCoordIndex"]
end

-- The HLSL input semantic of that set, for example "TEXCOORD1".
function TexCoordSemantic(map)
  return "TEXCOORD" .. TexCoordIndex(map)
end

-- The HLSL swizzle that picks a map's coordinates out of a float4 holding two sets: "xy" or "zw".
function TexCoordSwizzle(map)
  return Choose(TexCoordIndex(map) % 2 == 0, "xy", "zw")
end
