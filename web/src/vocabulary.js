// The names of the language and the machine as the core gives them (web/bindings.cpp,
// pg_vocabulary): the symbols and their spellings, the parsing procedures, the compile's events and
// their fields, the mnemonics and OPR sub-codes, the kinds of hint and name, the endings and the
// failure causes. The worker reads them from the compiler and hands them to the page; neither
// holds a copy, so a symbol, a sub-code or an ending added to the core shows here as it is.
export const vocab = { ready: false };

// Each entry's index by its name, for the few the page decides by (vocab.S.IDENT, vocab.P.TEST).
const indexBy = (list, key) => Object.fromEntries(list.map((x, i) => [key(x), i]));

export function setVocabulary(v) {
  Object.assign(vocab, v, {
    ready: true,
    S: indexBy(v.symbols, (s) => s.name),
    P: indexBy(v.procedures, (p) => p.name.toUpperCase()),
    EV: indexBy(v.events, (e) => e),
    OP: indexBy(v.mnemonics, (m) => m),
    OPR: indexBy(v.oprs, (o) => o.name.toUpperCase()),
    KIND: indexBy(v.identKinds, (k) => k.toUpperCase()),
    STATE: indexBy(v.states, (s) => s.toUpperCase()),
  });
  return vocab;
}

// The spellings of a set of symbols as the events carry it: vocab.setWords numbers from `at` of
// `data`, bit i of number w standing for symbol 32 * w + i.
export function setSpellings(data, at) {
  const names = [];
  for (let i = 0; i < vocab.symbols.length; i++) if ((data[at + (i >> 5)] >>> (i & 31)) & 1) names.push(vocab.symbols[i].spelling);
  return names;
}

// How a run ended, as the console's --explain says it where it does (with the code's limit or the
// compile's bound on nesting), else in the ending's few words.
export function endingWords(ending, nestingBound) {
  const e = vocab.endings[ending];
  if (!e) return "";
  if (!e.before) return e.words;
  const number = e.number === "code_limit" ? vocab.codeLimit : e.number === "nesting_bound" ? nestingBound : "";
  return `${e.before}${number}${e.after}`;
}

// Why the machine stopped, as the console says it.
export function causeWords(failure) {
  const c = vocab.causes[failure.cause];
  if (!c) return "";
  const note = c.note && failure.index > c.noteAbove ? c.note : "";
  return `${c.before}${c.index ? failure.index : ""}${c.after}${note}`;
}
