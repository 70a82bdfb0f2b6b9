// Calls between two modules (other.js is loaded first).
function bench() {
    var n = 12000000; // size
    var total = 0;
    for (var i = 0; i < n; i++) {
        total = (total + Other.f(i)) % 1000000;
        total = total + 1000 - Other.g(i % 100, 50);
    }
    return total;
}
print(bench());
