// Recursive calls: fib(n) the naive way.
function fib(n) {
    if (n < 2) return n;
    return fib(n - 1) + fib(n - 2);
}

function bench() {
    var n = 35; // size
    return fib(n);
}
print(bench());
