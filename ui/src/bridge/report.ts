// The page's report of an error it caught while drawing. In the window it
// goes to the application's log through the shell's report channel; a bridge
// standing in for the shell takes it when it can; otherwise, as in a browser
// against the test relay, it goes to the console.

// The core keeps less than this of a report; the rest would cross for nothing.
const textLimit = 2000;

// A half of a surrogate pair with no other half (a cut may leave one): the
// core reads only well-formed text.
const loneSurrogate = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

export function reportInterfaceError(text: string): void {
  const sent = String(text).slice(0, textLimit).replace(loneSurrogate, "\uFFFD");
  try {
    const alternative = window.__DOVOZ_BRIDGE__;
    if (alternative?.report) return alternative.report(sent);
    if (!alternative && window.__DOVOZ_REPORT__) return window.__DOVOZ_REPORT__.report(sent);
  } catch {
    // A report that cannot be sent goes to the console instead.
  }
  console.error(`interface error: ${sent}`);
}
