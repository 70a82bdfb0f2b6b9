-- String building by concatenation: receipt lines and packet fields.
local n = 4000000 -- size
local s = ""
local total = 0
for i = 0, n - 1 do
    s = s .. "item" .. i .. ";"
    s = s .. "0"
    s = s .. "|"
    if #s > 4000 then
        total = total + #s
        s = ""
    end
end
print(total .. ":" .. #s .. ":" .. string.sub(s, 1, 24))
