-- String library work over a CSV-like record: elementAt, find, replace, subString.
local function elementAt(s, index, sep)
    local start = 1
    for _ = 1, index do
        local p = string.find(s, sep, start, true)
        if not p then break end
        start = p + 1
    end
    local e = string.find(s, sep, start, true)
    return string.sub(s, start, (e or #s + 1) - 1)
end

local function find(s, sub)
    local p = string.find(s, sub, 1, true)
    return p and p - 1 or -1
end

local n = 2000000 -- size
local rec = "000123;JOAO DA SILVA;VISA CREDITO;4111111111111111;150,00;APROVADA;20260101;123456"
local total = 0
for i = 0, n - 1 do
    local k = i % 8
    local f = elementAt(rec, k, ";")
    total = total + #f
    total = total + find(rec, f)
    local r = (string.gsub(rec, ";", "|"))
    total = total + find(r, "|APROVADA")
    local sub = string.sub(r, k * 3 + 1, k * 3 + 6)
    if find(sub, "0") >= 0 then total = total + 1 end
end
print(total)
