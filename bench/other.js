// The module that calls.js calls into (loaded before it).
var Other = {
    f: function (x) {
        return (x * 3 + 1) % 1000;
    },
    g: function (a, b) {
        if (a > b) return a - b;
        return b - a;
    }
};
