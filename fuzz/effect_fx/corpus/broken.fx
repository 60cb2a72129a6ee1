technique { pass { CullMode = 
