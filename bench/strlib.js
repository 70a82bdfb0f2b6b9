// String library work over a CSV-like record: elementAt, find, replace, subString.
function bench() {
    var n = 2000000; // size
    var rec = "000123;JOAO DA SILVA;VISA CREDITO;4111111111111111;150,00;APROVADA;20260101;123456";
    var total = 0;
    for (var i = 0; i < n; i++) {
        var k = i % 8;
        var f = rec.split(";")[k];
        total = total + f.length;
        total = total + rec.indexOf(f);
        var r = rec.split(";").join("|");
        total = total + r.indexOf("|APROVADA");
        var sub = r.substring(k * 3, k * 3 + 6);
        if (sub.indexOf("0") >= 0) total = total + 1;
    }
    return total;
}
print(bench());
