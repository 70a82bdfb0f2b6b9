-- The module that calls.lua calls into.
local Other = {}

function Other.f(x)
    return (x * 3 + 1) % 1000
end

function Other.g(a, b)
    if a > b then return a - b end
    return b - a
end

return Other
