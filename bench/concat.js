// String building by concatenation: receipt lines and packet fields.
function bench() {
    var n = 4000000; // size
    var s = "";
    var total = 0;
    for (var i = 0; i < n; i++) {
        s = s + "item" + i + ";";
        s = s + "0";
        s += "|";
        if (s.length > 4000) {
            total = total + s.length;
            s = "";
        }
    }
    return total + ":" + s.length + ":" + s.substring(0, 24);
}
print(bench());
