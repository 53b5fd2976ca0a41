// The page's shared tools: DOM nodes built from data, failures and names in words (the raw
// text of a library kept in a "Details" disclosure), numbers, dates and sizes in the user's
// locale, links and pictures from secure addresses only, message lines, busy and confirming
// buttons, form fields and remembered choices.
//
// The page is one module: the build joins the files of ui/scripts/ in the order that
// cmake/Assets.cmake lists, behind the QR code generator (`qrcode`), into assets/index.js, and
// the files share the module's one scope. Text that comes from a provider or the native side
// only ever enters the page as text nodes or attribute values: the page builds DOM nodes and
// never parses markup from data.

const ICON = "/assets/brindlecove-icon.svg";
const SVG_NS = "http://www.w3.org/2000/svg";

// A node: `h("p", {class: "x", onclick: f}, "text", child)`. Strings become text nodes.
function h(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  setAttributes(node, attributes);
  append(node, children);
  return node;
}

function svg(tag, attributes = {}, ...children) {
  const node = document.createElementNS(SVG_NS, tag);
  setAttributes(node, attributes);
  append(node, children);
  return node;
}

function setAttributes(node, attributes) {
  for (const [name, value] of Object.entries(attributes)) {
    if (value === undefined || value === null || value === false) {
      continue;
    }
    if (name.startsWith("on") && typeof value === "function") {
      node.addEventListener(name.slice(2), value);
    } else if (name === "value" || name === "checked" || name === "disabled") {
      node[name] = value;
    } else {
      node.setAttribute(name, value === true ? "" : String(value));
    }
  }
}

// The bidirectional embeddings, overrides and isolates (U+202A to U+202E, U+2066 to U+2069).
const ORDER_CONTROLS = /[\u202a-\u202e\u2066-\u2069]/gu;

// A text as it is shown: an order control in it (a planted name's U+202E, which would turn the
// rest of the line around) written as \u{202e}, so that what is read is what is there.
function shownText(text) {
  return String(text).replace(ORDER_CONTROLS, (c) => `\\u{${c.codePointAt(0).toString(16)}}`);
}

function append(node, ...children) {
  for (const child of children.flat(Infinity)) {
    if (child === undefined || child === null || child === false) {
      continue;
    }
    node.append(child instanceof Node ? child : document.createTextNode(shownText(child)));
  }
}

function clear(node, ...children) {
  node.replaceChildren();
  append(node, children);
  return node;
}

// A failure in words: a provider's {kind, message}, a text, or a list of findings. Never the
// JSON of the answer.
function errorText(error) {
  if (error === undefined || error === null) {
    return "Something went wrong.";
  }
  if (typeof error === "string") {
    return error.trim() === "" ? "Something went wrong." : error;
  }
  if (Array.isArray(error)) {
    const messages = error.map((item) => (item && typeof item.message === "string" ? item.message : ""));
    const text = messages.filter(Boolean).join(" ");
    return text || "Something went wrong.";
  }
  if (typeof error.message === "string" && error.message.trim() !== "") {
    return error.message;
  }
  if (typeof error.kind === "string") {
    return `${words(error.kind)}.`;
  }
  return "Something went wrong.";
}

// Failures that a library worded for its own readers, said as a person needs them: what
// happened and the next step. Each reading matches the raw text (`match`), or asks the failure
// itself (`when`); `say` answers the sentence (its parts: texts, and a command as code), and may
// add the way to mend it elsewhere in the page (`fix`), the state it is about (`about`), and
// `details: false` where the raw text adds nothing.
const CLOUD_HOST = /(^|\.)brindlecove\.[a-z]+$/i;

// Whether a failure is that of a keyring that is there but locked: the program says so in the
// failure's `locked`, beside its kind and message, whatever the words.
function isKeyringLocked(error) {
  return error !== null && typeof error === "object" && error.locked === true;
}

// How a person unlocks it: Passwords and Keys comes with the package (it recommends seahorse).
const UNLOCK_KEYRING =
  "Unlock it: log in to the desktop again, or open Passwords and Keys (seahorse) and unlock “Login”.";

// The services behind the hosts that the connectors talk to, by the end of the host's name.
const HOST_OWNERS = [
  [/(^|\.)(tiktokapis|tiktok)\.com$/i, "TikTok"],
  [/(^|\.)(googleapis|youtube)\.com$/i, "YouTube"],
  [/(^|\.)instagram\.com$/i, "Instagram"],
  [/(^|\.)(facebook\.com|fbcdn\.net)$/i, "Facebook"],
  [/(^|\.)threads\.(net|com)$/i, "Threads"],
  [/(^|\.)(x|twitter)\.com$/i, "X"],
  [/(^|\.)spotify\.com$/i, "Spotify"],
];

// Who a host is to a person: Brindlecove Cloud, a provider by its name, else the host itself.
function hostOwner(host) {
  if (!host) {
    return "The service";
  }
  if (CLOUD_HOST.test(host)) {
    return "Brindlecove Cloud";
  }
  return HOST_OWNERS.find(([pattern]) => pattern.test(host))?.[1] ?? host;
}

const ERROR_READINGS = [
  {
    // A step that needs a Brindlecove Cloud session, asked with none stored.
    match: /^Sign in to your Brindlecove account first\.?$/,
    say: () => ({
      text: ["Sign in to Brindlecove Cloud first."],
      fix: { label: "Sign in", go: () => goToCloud("cloud-token") },
      about: "no-cloud-session",
      details: false,
    }),
  },
  {
    // The provider's page sent the sign-in back unfinished: the person refused it there
    // (access_denied), or the provider gave up on it.
    match: /^(.+?) sign-in was not completed \(([^()]*)\)\.?$/,
    say: ([, site, code]) => ({
      text: [
        code === "access_denied"
          ? `The sign-in was refused on ${site}, so this account was not connected. Connect again when you want to sign in.`
          : `${site} did not finish the sign-in, so this account was not connected. Connect again to try once more.`,
      ],
    }),
  },
  {
    // The port that the browser's answer comes back to is held by another program (the
    // configured ports lie where the system also picks ports for outgoing connections, which
    // are let go again after a while).
    match:
      /failed to bind the local OAuth callback port (\d+) \(.*?set ([A-Z][A-Z0-9_]*_OAUTH_REDIRECT_PORT) to a different port(?: and ([^)]*))?\): Address already in use/,
    say: ([, port, variable, register]) => ({
      text: [
        `Another program on this computer is using port ${port}, which the sign-in needs to hear back from the ` +
          `browser, so the sign-in did not start. Try again in a minute. If the port stays taken, set ${variable} ` +
          `to a different port in your settings file${register ? `, ${register}` : ""}, then restart Brindlecove.`,
      ],
    }),
  },
  {
    // libcurl could not reach a host: its name did not resolve, the connection failed or the
    // wait ran out.
    match:
      /error sending request: .*?(?:(?:resolve host|connect to):? ([A-Za-z0-9.-]+)|Connection refused|timed out|Network is unreachable|No route to host)/i,
    say: ([, host]) => ({
      text: [`${hostOwner(host)} could not be reached. Check this computer's internet connection, then try again.`],
    }),
  },
  {
    // The desktop has no web browser to open the sign-in page with. The sign-in ends there (its
    // callback port is closed, the broker stops waiting), so the page is not worth opening by
    // hand: addresses open in the desktop's default web browser, so one has to be there and be
    // the default, then the sign-in starts again.
    match: /failed to open the system browser|could not open https?:\/\//,
    say: () => ({
      text: [
        "No web browser could be opened on this computer, so the sign-in stopped. Install a web " +
          "browser if this computer has none, make it the default web browser in your desktop's " +
          "settings, then Connect again.",
      ],
    }),
  },
  {
    // No keyring on the session bus: nothing can be stored or read.
    match: /no Secret Service is running/,
    say: () => ({
      text: [
        "Brindlecove cannot store sign-ins on this computer because no keyring is running. Start " +
          "GNOME Keyring (it starts with a desktop session; elsewhere run ",
        h("code", { class: "command" }, "gnome-keyring-daemon --start --components=secrets"),
        "), then try again.",
      ],
    }),
  },
  {
    // The protected key is used only once the person is confirmed: why they were not, or the
    // signing library's own failure.
    match: /signing failed, or local authentication was not completed: ([\s\S]+)/,
    say: ([, why]) => ({
      text: [
        /^(The password prompt|polkit did not allow|No password prompt)/.test(why)
          ? `The protected key was not used, as it was not confirmed that it is you. ${why.charAt(0).toUpperCase()}${why.slice(1)}`
          : "The protected key could not sign on this computer. Try again; if it keeps failing, save a diagnostics report from the Diagnostics tab.",
      ],
    }),
  },
  {
    // A sign-in whose account this computer never read, once its set can no longer be used: no
    // sync can read the account, so only a new sign-in or the account from the workspace helps.
    match: /^The (.+?) sign-in on this computer expired before it was read which account it belongs to/,
    say: ([, service]) => ({
      text: [
        `The ${service} sign-in on this computer expired before this computer read which account it is, so it ` +
          `cannot be renewed. Reconnect ${service}, or bring the account from Brindlecove Cloud if your workspace ` +
          "holds it.",
      ],
      fix: { label: "Bring my accounts", go: () => showTab("cloud") },
      details: false,
    }),
  },
  {
    // A sign-in whose account this computer has not read yet, while its set still lasts.
    match: /^This computer has not read yet which (.+?) account it is signed in to/,
    say: ([, service]) => ({
      text: [`This computer has not read yet which ${service} account it is signed in to. Sync ${service} once to finish connecting.`],
      details: false,
    }),
  },
  {
    // The keyring is there but locked: nothing in it can be read or stored until it is unlocked.
    when: isKeyringLocked,
    say: () => ({
      text: [`The keyring that holds Brindlecove's sign-ins on this computer is locked. ${UNLOCK_KEYRING} Then try again.`],
    }),
  },
  {
    match: /no D-Bus session bus is available|could not connect to the D-Bus session bus/,
    say: () => ({
      text: [
        "Brindlecove cannot store sign-ins on this computer because it was started without a " +
          "desktop session, so it cannot reach a keyring. Start it from a desktop session with " +
          "GNOME Keyring running.",
      ],
    }),
  },
];

// The reading of a failure: {text, raw}; none when its own words already serve.
function readError(error) {
  const raw = errorText(error);
  for (const reading of ERROR_READINGS) {
    const found = reading.when ? (reading.when(error) ? [raw] : null) : raw.match(reading.match);
    if (found) {
      return { ...reading.say(found), raw };
    }
  }
  return null;
}

// A failure as one sentence: the reading's, else its own words.
function errorSentence(error) {
  const reading = readError(error);
  return reading ? reading.text.map((part) => (typeof part === "string" ? part : part.textContent)).join("") : errorText(error);
}

// A failure as nodes for a message: the sentence, the way to mend it elsewhere in the page
// (`error.fix`), and the raw text in a "Details" disclosure for a report.
function errorNodes(error) {
  const reading = readError(error);
  const mend = error?.fix ?? reading?.fix;
  const fix = mend ? [" ", h("button", { type: "button", class: "link", onclick: mend.go }, mend.label)] : [];
  if (!reading) {
    return [errorText(error), fix];
  }
  // Each failure's "Details" sits in a group that its sentence names, so that a screen reader
  // tells one "Details" from another.
  const sentence = h("span", { class: "error-sentence", id: uniqueId("error") }, reading.text);
  return [
    sentence,
    fix,
    reading.details === false
      ? null
      : h(
          "details",
          { class: "error-details", role: "group", "aria-labelledby": sentence.id },
          h("summary", {}, "Details"),
          h("code", {}, reading.raw),
        ),
  ];
}

// An id no other node of the page has.
let lastId = 0;
function uniqueId(prefix) {
  lastId += 1;
  return `${prefix}-${lastId}`;
}

// "NotConnected" and "rate_limited" as "Not connected" and "Rate limited".
function words(name) {
  const spaced = String(name)
    .replace(/[_-]+/g, " ")
    .replace(/([a-z0-9])([A-Z])/g, "$1 $2")
    .trim()
    .toLowerCase();
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

const numberFormat = new Intl.NumberFormat(undefined);
const compactFormat = new Intl.NumberFormat(undefined, { notation: "compact", maximumFractionDigits: 1 });
const dateFormat = new Intl.DateTimeFormat(undefined, { dateStyle: "medium" });
const dateTimeFormat = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" });
const relativeFormat = new Intl.RelativeTimeFormat(undefined, { numeric: "auto" });

function toNumber(value) {
  if (typeof value === "number" && Number.isFinite(value)) {
    return value;
  }
  if (typeof value === "string" && /^\s*-?\d+(\.\d+)?\s*$/.test(value)) {
    return Number(value);
  }
  return null;
}

function formatCount(value) {
  const n = toNumber(value);
  if (n === null) {
    return null;
  }
  return n >= 10000 ? compactFormat.format(n) : numberFormat.format(n);
}

// A time given as Unix seconds, epoch milliseconds or an RFC 3339 text.
function toDate(value) {
  if (value === null || value === undefined || value === "") {
    return null;
  }
  const n = toNumber(value);
  const date = n !== null ? new Date(n > 1e11 ? n : n * 1000) : new Date(String(value));
  return Number.isNaN(date.getTime()) ? null : date;
}

function formatDate(value, withTime = false) {
  const date = toDate(value);
  return date ? (withTime ? dateTimeFormat : dateFormat).format(date) : null;
}

function ago(value) {
  const date = toDate(value);
  if (!date) {
    return null;
  }
  const seconds = Math.round((date.getTime() - Date.now()) / 1000);
  const steps = [
    [60, "second"],
    [3600, "minute", 60],
    [86400, "hour", 3600],
    [604800, "day", 86400],
    [2629800, "week", 604800],
    [31557600, "month", 2629800],
    [Infinity, "year", 31557600],
  ];
  const size = Math.abs(seconds);
  if (size < 45) {
    return "just now";
  }
  for (const [limit, unit, divisor = 1] of steps) {
    if (size < limit) {
      return relativeFormat.format(Math.round(seconds / divisor), unit);
    }
  }
  return null;
}

function formatBytes(value) {
  const n = toNumber(value);
  if (n === null) {
    return "";
  }
  const units = ["bytes", "KB", "MB", "GB", "TB"];
  let size = n;
  let unit = 0;
  while (size >= 1000 && unit < units.length - 1) {
    size /= 1000;
    unit += 1;
  }
  return `${unit === 0 ? numberFormat.format(size) : size.toFixed(1)} ${units[unit]}`;
}

// Only web addresses become links and pictures.
function webUrl(value) {
  if (typeof value !== "string" || value === "") {
    return null;
  }
  try {
    const url = new URL(value);
    return url.protocol === "https:" || url.protocol === "http:" ? url.href : null;
  } catch {
    return null;
  }
}

function link(href, ...children) {
  const url = webUrl(href);
  if (!url) {
    return h("span", {}, ...children);
  }
  return h("a", { href: url, target: "_blank", rel: "noopener noreferrer" }, ...children);
}

// Pictures come only from secure addresses (the page's policy admits no others); one that
// cannot be loaded leaves an empty frame that still names its address.
function picture(src, alt, className = "picture") {
  const url = webUrl(src)?.startsWith("https:") ? webUrl(src) : null;
  const frame = () => h("span", { class: `${className} placeholder`, "aria-hidden": "true", "data-source": url });
  if (!url) {
    return frame();
  }
  const image = h("img", { class: className, src: url, alt: alt ?? "", loading: "lazy", referrerpolicy: "no-referrer" });
  image.dataset.source = url;
  image.addEventListener("error", () => image.replaceWith(frame()));
  return image;
}

function first(object, ...keys) {
  if (!object || typeof object !== "object") {
    return undefined;
  }
  for (const key of keys) {
    const value = object[key];
    if (value !== undefined && value !== null && value !== "") {
      return value;
    }
  }
  return undefined;
}

function randomBase64(size = 32) {
  const bytes = crypto.getRandomValues(new Uint8Array(size));
  return btoa(String.fromCharCode(...bytes));
}

function shorten(text, length = 24) {
  const value = String(text ?? "");
  return value.length > length ? `${value.slice(0, length)}…` : value;
}

// A live region's content, said anew: WebKitGTK tells a screen reader of a change in a live
// region only when an element in it is replaced (text changed in place, or text nodes swapped,
// go unsaid), so the region's one child element is replaced by a new one holding `children`;
// none at all when there is nothing to say.
function sayInto(region, ...children) {
  const said = h("p", { class: "said" });
  append(said, children);
  region.replaceChildren(...(said.hasChildNodes() ? [said] : []));
}

// Says again the live region that holds `node`, whose content changed in place: its content
// moves into a new child element.
function sayAgain(node) {
  const region = node.closest("[aria-live]");
  if (region) {
    // A control in it that has the focus keeps it.
    const focused = region.contains(document.activeElement) ? document.activeElement : null;
    sayInto(region, [...(region.firstElementChild?.childNodes ?? [])]);
    if (focused?.isConnected && document.activeElement !== focused) {
      focused.focus();
    }
  }
}

// A message area that holds one line: an error, a warning, a success or nothing. A message
// about a state of the page (say, no Brindlecove Cloud session) carries that state's name in
// `about`, and goes when the state goes (`forgetMessagesAbout`).
function messageLine() {
  const node = h("div", { class: "message", role: "status", "aria-live": "polite" });
  const show = (kind, text, about) => {
    node.className = `message ${kind}`;
    sayInto(node, text);
    if (about) {
      node.dataset.about = about;
    } else {
      delete node.dataset.about;
    }
  };
  return {
    node,
    error(error) {
      show("error", errorNodes(error), error?.about ?? readError(error)?.about);
    },
    warn(text, about) {
      show("warning", text, about);
    },
    ok(text) {
      show("ok", text);
    },
    clear() {
      show("", "");
      node.className = "message";
    },
  };
}

// A failure that a person mends somewhere else in the page: its text, the state it is about,
// and the way there (a label and what clicking it does).
function problem(message, about, fix) {
  return { message, about, fix };
}

// Clears every message about the state `about`, now that the state has gone.
function forgetMessagesAbout(about) {
  for (const node of document.querySelectorAll(`.message[data-about="${CSS.escape(about)}"]`)) {
    node.className = "message";
    node.replaceChildren();
    delete node.dataset.about;
  }
  for (const node of document.querySelectorAll(`[data-about="${CSS.escape(about)}"]:not(.message)`)) {
    node.remove();
  }
}

// A failure that its action has already shown.
class Shown extends Error {}

// Whether `button` is running its action: it keeps the focus and ignores presses meanwhile.
function isBusy(button) {
  return button.getAttribute("aria-disabled") === "true";
}

// Gives the focus to the first control shown in `container`, or else in the nearest section
// around it that has one.
function focusNear(container) {
  for (let node = container; node && node !== document.body; node = node.parentElement) {
    const next = [...node.querySelectorAll("button, input, select, textarea, a[href]")].find(
      (control) => !control.disabled && control.getClientRects().length > 0,
    );
    if (next) {
      next.focus();
      return;
    }
  }
}

// Gives the focus to `region`, an answer just drawn below the button that asked for it, when
// that button has it: a screen reader then reads the answer.
function takeFocus(region) {
  const active = document.activeElement;
  if (active && active.tagName === "BUTTON" && region.isConnected && region.getClientRects().length > 0) {
    region.focus();
  }
}

// Runs `action` with `button` marked busy; its failure goes in words into `line` (or a notice),
// its answer to `done`. The button stays focusable while it runs (marked with aria-disabled, not
// disabled), so that the focus and its ring stay on it; a button that is gone or hidden once it
// is done hands the focus to what is beside it.
async function runBusy(button, label, busyLabel, action, line, done) {
  const focused = document.activeElement === button;
  const container = button.parentElement;
  // The busy label takes at least the room of the label, so that nothing beside it moves.
  button.style.minWidth = `${button.getBoundingClientRect().width}px`;
  button.setAttribute("aria-disabled", "true");
  button.setAttribute("aria-busy", "true");
  button.textContent = busyLabel;
  line?.clear();
  try {
    const answer = await action();
    if (done) {
      await done(answer);
    }
  } catch (error) {
    if (error instanceof Shown) {
      // already shown where it happened
    } else if (line) {
      line.error(error);
    } else {
      notice(errorNodes(error), "error");
    }
  } finally {
    button.removeAttribute("aria-disabled");
    button.removeAttribute("aria-busy");
    button.textContent = label;
    button.style.minWidth = "";
    const lost = document.activeElement === null || document.activeElement === document.body || document.activeElement === button;
    if (focused && lost && (!button.isConnected || button.getClientRects().length === 0)) {
      focusNear(container?.isConnected ? container : null);
    }
  }
}

// A button that shows it is busy while its action runs.
function actionButton(label, busyLabel, action, line, { kind = "", done } = {}) {
  const button = h("button", { type: "button", class: kind }, label);
  button.addEventListener("click", () => {
    if (!button.disabled && !isBusy(button)) {
      runBusy(button, label, busyLabel, action, line, done);
    }
  });
  return button;
}

// How long a two-step button waits for its second press.
const CONFIRM_WAIT_MS = 5000;

// A button that asks to be pressed a second time before it acts (the page shows no confirm
// dialog); `confirmLabel` says so ("Press again to …"), for a click and a key alike. It is
// disarmed when its wait passes, on Escape, and when the focus leaves it.
function confirmButton(label, confirmLabel, busyLabel, action, line, { done } = {}) {
  const button = h("button", { type: "button", class: "danger" }, label);
  let armed = null;
  const disarm = () => {
    if (armed !== null) {
      clearTimeout(armed);
      armed = null;
      button.textContent = label;
    }
  };
  button.addEventListener("keydown", (event) => {
    if (event.key === "Escape" && armed !== null) {
      event.preventDefault();
      event.stopPropagation();
      disarm();
    }
  });
  button.addEventListener("blur", disarm);
  button.addEventListener("click", () => {
    if (button.disabled || isBusy(button)) {
      return;
    }
    if (armed === null) {
      button.textContent = confirmLabel;
      armed = setTimeout(disarm, CONFIRM_WAIT_MS);
      return;
    }
    clearTimeout(armed);
    armed = null;
    runBusy(button, label, busyLabel, action, line, done);
  });
  return button;
}

// A labelled input with its hint and the slot for what is found wrong with it; the hint and the
// finding are the input's description, read with it.
function field(labelText, input, hint) {
  const id = input.id || uniqueId("field");
  input.id = id;
  const hintNode = hint ? h("small", { class: "hint", id: `${id}-hint` }, hint) : null;
  const findings = findingSlot(input.name || "", input);
  describedBy(input, hintNode?.id);
  return h("div", { class: "field" }, h("label", { for: id }, labelText), input, hintNode, findings);
}

// Where what is found wrong with the input named `name` is shown, which is the description of
// `input` (and of any other control given): a block of its own, so that it stays in the
// accessibility tree beside its field, and is read whenever the field is.
function findingSlot(name, ...inputs) {
  const slot = h("p", { class: "finding", "data-finding-for": name, id: uniqueId("finding") });
  for (const input of inputs) {
    describedBy(input, slot.id);
  }
  return slot;
}

// Adds the node with id `id` to what describes `input`.
function describedBy(input, id) {
  if (!input || !id) {
    return;
  }
  const ids = (input.getAttribute("aria-describedby") ?? "").split(" ").filter(Boolean);
  input.setAttribute("aria-describedby", [...ids, id].join(" "));
}

function remembered(key, fallback = "") {
  try {
    return localStorage.getItem(`brindlecove.${key}`) ?? fallback;
  } catch {
    return fallback;
  }
}

function remember(key, value) {
  try {
    localStorage.setItem(`brindlecove.${key}`, value);
  } catch {
    // Private storage unavailable: the value is asked again next time.
  }
}

// Of overlapping reads of one thing, the read asked last decides, whatever order their answers
// come in. `lastAsked(read)` answers a function that starts `read(current, ...args)`;
// `current()` says whether no read was asked since, and the read changes the page only while
// it holds. A read overtaken by a later one answers what that one answers.
function lastAsked(read) {
  let asked = 0;
  let last = null;
  return (...args) => {
    const mine = ++asked;
    const current = () => mine === asked;
    const outcome = read(current, ...args).then(
      (value) => (current() ? value : last),
      (error) => (current() ? Promise.reject(error) : last),
    );
    last = outcome;
    return outcome;
  };
}
