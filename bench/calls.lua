-- Calls between two modules.
package.path = "./?.lua;" .. package.path
local Other = require("other")

local n = 12000000 -- size
local total = 0
for i = 0, n - 1 do
    total = (total + Other.f(i)) % 1000000
    total = total + 1000 - Other.g(i % 100, 50)
end
print(total)
