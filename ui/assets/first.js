// The page's first question, asked while the document is still being read: the accounts list
// is on its way before the page's module has even been parsed. The module takes the answer
// once, through `early("connector_list")`.
window.__BRINDLECOVE_EARLY__ = {
  connector_list: window.__BRINDLECOVE__?.invoke("connector_list"),
};
