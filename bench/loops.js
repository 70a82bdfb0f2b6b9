// Nested integer loops with arithmetic and comparisons.
function bench() {
    var n = 24000; // size
    var sum = 0;
    for (var i = 0; i < n; i++) {
        for (var j = 0; j < 1000; j++) {
            var k = (i * j + 7) % 1000;
            if (k < 300) sum = sum + k;
            else if (k >= 700) sum = sum - ((k / 7) | 0);
            else sum = sum + 1;
            sum = sum & 0xFFFFFF;
        }
    }
    return sum;
}
print(bench());
