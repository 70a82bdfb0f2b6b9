// Menu / state machine: local variable updates and if chains.
function bench() {
    var n = 14000000; // size
    var state = 0, sel = 0, total = 0, back = 0, err = 0;
    for (var i = 0; i < n; i++) {
        var key = (i * 7 + state * 3) % 11;
        if (state == 0) {
            if (key == 1) state = 1;
            else if (key == 2) state = 2;
            else if (key == 10) back++;
            else sel++;
        } else if (state == 1) {
            if (key < 4) {
                total += key;
                state = 3;
            } else if (key == 10) state = 0;
            else sel++;
        } else if (state == 2) {
            if (key > 8) state = 0;
            else {
                total += 2;
                err++;
                if (err > 5) {
                    err = 0;
                    state = 3;
                }
            }
        } else {
            if (key == 0) state = 0;
            else {
                sel--;
                state = 1;
            }
        }
    }
    return state + "," + sel + "," + total + "," + back + "," + err;
}
print(bench());
