-- Nested integer loops with arithmetic and comparisons (LuaJIT: bit.band for &, math.floor of a division for //).
local n = 24000 -- size
local sum = 0
for i = 0, n - 1 do
    for j = 0, 999 do
        local k = (i * j + 7) % 1000
        if k < 300 then sum = sum + k
        elseif k >= 700 then sum = sum - math.floor(k / 7)
        else sum = sum + 1 end
        sum = bit.band(sum, 0xFFFFFF)
    end
end
print(sum)
