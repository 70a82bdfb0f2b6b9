-- Menu / state machine: local variable updates and if chains.
local n = 14000000 -- size
local state, sel, total, back, err = 0, 0, 0, 0, 0
for i = 0, n - 1 do
    local key = (i * 7 + state * 3) % 11
    if state == 0 then
        if key == 1 then state = 1
        elseif key == 2 then state = 2
        elseif key == 10 then back = back + 1
        else sel = sel + 1 end
    elseif state == 1 then
        if key < 4 then
            total = total + key
            state = 3
        elseif key == 10 then state = 0
        else sel = sel + 1 end
    elseif state == 2 then
        if key > 8 then state = 0
        else
            total = total + 2
            err = err + 1
            if err > 5 then
                err = 0
                state = 3
            end
        end
    else
        if key == 0 then state = 0
        else
            sel = sel - 1
            state = 1
        end
    end
end
print(state .. "," .. sel .. "," .. total .. "," .. back .. "," .. err)
