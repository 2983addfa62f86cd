// The programs offered in the editor. Every line after the first begins with a blank or follows
// punctuation, because line ends do not separate symbols.
import example from "../../examples/ZDROJ.PL0";

const latin1 = (bytes) => String.fromCharCode(...bytes);

export const samples = [
  { id: "example", title: "The example (factorials and gcd)", text: latin1(example) },
  {
    id: "factorial",
    title: "Factorial",
    text: `var n, f;
begin
  n := 1; f := 1;
  while n <= 10 do
    begin
      f := f * n;
      n := n + 1
    end
 end.
`,
  },
  {
    id: "gcd",
    title: "Greatest common divisor",
    text: `var a, b, t;
begin
  a := 1071; b := 462;
  while b # 0 do
    begin
      t := b;
      b := a - a / b * b;
      a := t
    end
 end.
`,
  },
  {
    id: "primes",
    title: "Primes below 60",
    text: `const limit = 60;
var n, d, prime, p;
begin
  n := 2;
  while n < limit do
    begin
      prime := 1; d := 2;
      while d * d <= n do
        begin
          if n / d * d = n then prime := 0;
          d := d + 1
        end;
      if prime = 1 then p := n;
      n := n + 1
    end
 end.
`,
  },
  {
    id: "nested",
    title: "Nested procedures (static link)",
    text: `var x;
procedure outer;
  var y;
  procedure inner;
    var z;
    begin
      z := x + y;
      x := z * 2
    end;
  begin
    y := 10;
    call inner;
    y := x
  end;
begin
  x := 5;
  call outer;
  x := x + 1
 end.
`,
  },
  {
    id: "recursion",
    title: "Recursion (sum 1..n)",
    text: `var n, sum;
procedure add;
  begin
    if n > 0 then
      begin
        sum := sum + n;
        n := n - 1;
        call add
      end
  end;
begin
  n := 5; sum := 0;
  call add
 end.
`,
  },
  {
    id: "errors",
    title: "Typical errors",
    text: `const max = 100
var i, j;
begin
  i := 1
  j := i + ;
  k := 3;
  if i > j i := j;
  while i < max do i = i + 1
 end.
`,
  },
  {
    id: "endless",
    title: "A program that never ends",
    text: `var i;
begin
  i := 0;
  while 1 = 1 do
    i := i + 1
 end.
`,
  },
  {
    id: "divide",
    title: "Division by zero",
    text: `var a, b, c;
begin
  a := 10; b := 2;
  while b >= 0 do
    begin
      c := a / b;
      b := b - 1
    end
 end.
`,
  },
];
