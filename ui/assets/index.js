// The Brindlecove page: Brindlecove Cloud sign-in, one card per connector with its state in
// words, the cached accounts drawn for people, each provider's own views, TikTok publishing with
// its progress, this computer's security keys and pairing, and the diagnostics export.
//
// Everything native goes through the bridge the shell installs before this module runs. Text
// that comes from a provider or the native side only ever enters the page as text nodes or
// attribute values: the page builds DOM nodes and never parses markup from data.
//
// The QR code generator (`qrcode`) is put in front of this module when the page is packed.

/* global qrcode */

const bridge = window.__BRINDLECOVE__;
const ICON = "/assets/brindlecove-icon.svg";
const SVG_NS = "http://www.w3.org/2000/svg";

// ---------------------------------------------------------------------------------------------
// Small tools

function call(command, args = {}) {
  return bridge.invoke(command, args);
}

// The answer to a call that the document made before this module ran (first.js), taken once;
// else the call made now.
const earlyCalls = new Map(Object.entries(window.__BRINDLECOVE_EARLY__ ?? {}));
function early(command) {
  const pending = earlyCalls.get(command);
  earlyCalls.delete(command);
  return pending ?? call(command);
}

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

function append(node, ...children) {
  for (const child of children.flat(Infinity)) {
    if (child === undefined || child === null || child === false) {
      continue;
    }
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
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

// A message area that holds one line: an error, a success or nothing.
function messageLine() {
  const node = h("p", { class: "message", role: "status", "aria-live": "polite" });
  return {
    node,
    error(error) {
      node.className = "message error";
      node.textContent = errorText(error);
    },
    ok(text) {
      node.className = "message ok";
      node.textContent = text;
    },
    clear() {
      node.className = "message";
      node.textContent = "";
    },
  };
}

// A failure that its action has already shown.
class Shown extends Error {}

// Runs `action` with `button` marked busy; its failure goes in words into `line` (or a notice),
// its answer to `done`.
async function runBusy(button, label, busyLabel, action, line, done) {
  button.disabled = true;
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
      notice(errorText(error), "error");
    }
  } finally {
    button.disabled = false;
    button.removeAttribute("aria-busy");
    button.textContent = label;
  }
}

// A button that shows it is busy while its action runs.
function actionButton(label, busyLabel, action, line, { kind = "", done } = {}) {
  const button = h("button", { type: "button", class: kind }, label);
  button.addEventListener("click", () => {
    if (!button.disabled) {
      runBusy(button, label, busyLabel, action, line, done);
    }
  });
  return button;
}

// A button that asks for a second click before it acts (the page shows no confirm dialog).
function confirmButton(label, confirmLabel, busyLabel, action, line, { done } = {}) {
  const button = h("button", { type: "button", class: "danger" }, label);
  let armed = null;
  button.addEventListener("click", () => {
    if (button.disabled) {
      return;
    }
    if (armed === null) {
      button.textContent = confirmLabel;
      armed = setTimeout(() => {
        armed = null;
        button.textContent = label;
      }, 5000);
      return;
    }
    clearTimeout(armed);
    armed = null;
    runBusy(button, label, busyLabel, action, line, done);
  });
  return button;
}

function field(labelText, input, hint) {
  const id = input.id || `field-${Math.random().toString(36).slice(2)}`;
  input.id = id;
  const findings = h("span", { class: "finding", "data-finding-for": input.name || "" });
  return h(
    "div",
    { class: "field" },
    h("label", { for: id }, labelText),
    input,
    hint ? h("small", { class: "hint" }, hint) : null,
    findings,
  );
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

// ---------------------------------------------------------------------------------------------
// Notices: short lines at the top of the window

const notices = h("div", { class: "notices", id: "notices", role: "log", "aria-live": "polite" });

function notice(text, kind = "info") {
  const item = h(
    "div",
    { class: `notice ${kind}` },
    h("span", {}, text),
    h("button", { type: "button", class: "link", "aria-label": "Dismiss", onclick: () => item.remove() }, "×"),
  );
  notices.prepend(item);
  while (notices.children.length > 4) {
    notices.lastElementChild.remove();
  }
  setTimeout(() => item.remove(), 12000);
}

// ---------------------------------------------------------------------------------------------
// Brindlecove Cloud session

const CLOUD_SESSION = "cloud_auth_session";

const cloud = {
  async session() {
    const stored = await call("secure_local_store_load", { namespace: CLOUD_SESSION });
    if (typeof stored !== "string") {
      return null;
    }
    try {
      const parsed = JSON.parse(stored);
      return typeof parsed?.token === "string" && parsed.token.trim() !== "" ? parsed.token : null;
    } catch {
      return null;
    }
  },
  async address() {
    return call("cloud_api_url");
  },
  workspace() {
    return remembered("workspaceId");
  },
  // The address, session and workspace that the cloud commands take from the page.
  async context({ needWorkspace = true } = {}) {
    const [cloudApiUrl, sessionToken] = await Promise.all([cloud.address(), cloud.session()]);
    if (!cloudApiUrl) {
      throw "No Brindlecove Cloud address is configured on this computer.";
    }
    if (!sessionToken) {
      throw "Sign in to Brindlecove Cloud first.";
    }
    const workspaceId = cloud.workspace();
    if (needWorkspace && !workspaceId) {
      throw "Choose your Brindlecove workspace in the Brindlecove Cloud panel first.";
    }
    return { cloudApiUrl, sessionToken, workspaceId };
  },
};

// ---------------------------------------------------------------------------------------------
// Connector states in words

// The state of one connector as a person reads it, from its status and health.
function plainState(status, health) {
  const state = health?.connectionState ?? status;
  const synced = ago(health?.lastSuccessfulSyncUnix);
  switch (state) {
    case "not_configured":
      return { text: "Not set up on this computer", tone: "muted", actions: [] };
    case "disconnected":
      return { text: "Not connected", tone: "muted", actions: ["connect"] };
    case "reauthentication_required":
      return { text: "Sign-in expired — reconnect", tone: "warning", actions: ["reconnect", "disconnect"] };
    case "permission_required":
      return { text: "Needs more permission — reconnect", tone: "warning", actions: ["reconnect", "disconnect"] };
    case "connecting":
      return { text: "Connecting…", tone: "busy", actions: [] };
    case "syncing":
      return { text: "Syncing…", tone: "busy", actions: [] };
    case "rate_limited":
      return { text: "Paused by the provider for a while", tone: "warning", actions: ["disconnect"] };
    case "temporarily_unavailable":
      return { text: "Temporarily unavailable", tone: "warning", actions: ["sync", "disconnect"] };
    case "error":
      return { text: "Something went wrong — try syncing again", tone: "warning", actions: ["sync", "disconnect"] };
    case "connected":
    case "synced":
    case "partial_sync": {
      const parts = [state === "partial_sync" ? "Partly synced" : "Connected"];
      parts.push(synced ? `synced ${synced}` : "not synced yet");
      const text = parts.join(" · ");
      const expiring = health?.tokenExpiryState === "expiring_soon";
      return {
        text: expiring ? `${text} · sign-in renews soon` : text,
        tone: health?.cacheState === "stale" ? "stale" : "good",
        actions: ["sync", "check", "disconnect"],
      };
    }
    default:
      return { text: "State unknown", tone: "muted", actions: ["connect"] };
  }
}

// ---------------------------------------------------------------------------------------------
// Snapshots as people read them

const COUNT_LABELS = {
  subscriberCount: "subscribers",
  videoCount: "videos",
  viewCount: "views",
  followersCount: "followers",
  followerCount: "followers",
  followsCount: "following",
  followingCount: "following",
  fanCount: "likes",
  mediaCount: "posts",
  likesCount: "likes",
  likeCount: "likes",
  commentCount: "comments",
  commentsCount: "comments",
  reactionsCount: "reactions",
  sharesCount: "shares",
  shareCount: "shares",
  retweetCount: "reposts",
  replyCount: "replies",
  quoteCount: "quotes",
  tweetCount: "posts",
  listedCount: "lists",
  tracksTotal: "tracks",
  itemCount: "videos",
};

function counts(object, keys) {
  const list = [];
  for (const key of keys ?? Object.keys(object ?? {})) {
    const value = formatCount(object?.[key]);
    if (value !== null && (keys || /Count$|Total$/.test(key))) {
      list.push({ label: COUNT_LABELS[key] ?? words(key.replace(/Count$/, "")).toLowerCase(), value });
    }
  }
  return list;
}

function videoLink(id) {
  return id ? `https://www.youtube.com/watch?v=${encodeURIComponent(id)}` : null;
}

// Each provider's snapshot in one shape: who, with which picture and counts, and lists of items.
const VIEWS = {
  youtube(d) {
    return {
      name: d.title,
      handle: d.customUrl,
      picture: d.thumbnailUrl,
      link: d.channelId ? `https://www.youtube.com/channel/${encodeURIComponent(d.channelId)}` : null,
      about: d.description,
      counts: counts(d, ["subscriberCount", "videoCount", "viewCount"]),
      cachedAt: d.cachedAtUnix,
      lists: [
        {
          title: "Recent videos",
          items: (d.recentVideos ?? []).map((v) => ({
            title: v.title,
            thumb: v.thumbnailUrl,
            date: v.publishedAt,
            link: videoLink(v.videoId),
            stats: counts(v, ["viewCount", "likeCount", "commentCount"]),
          })),
        },
      ],
    };
  },
  facebook(d) {
    return facebookPage(d);
  },
  facebook_personal(d) {
    return {
      name: d.name,
      picture: d.pictureUrl,
      counts: [],
      cachedAt: d.cachedAtUnix,
      lists: [
        { title: "Posts", items: (d.posts ?? []).map(facebookPostItem) },
        {
          title: "Photos",
          items: (d.photos ?? []).map((p) => ({
            title: "Photo",
            thumb: p.thumbnailUrl ?? p.imageUrl,
            date: p.createdTimeUnix,
            link: p.permalinkUrl,
          })),
        },
        {
          title: "Videos",
          items: (d.videos ?? []).map((v) => ({
            title: v.title || v.description || "Video",
            thumb: v.thumbnailUrl,
            date: v.createdTimeUnix,
            link: v.permalinkUrl,
          })),
        },
      ],
    };
  },
  instagram(d) {
    const p = d.profile ?? {};
    return {
      name: p.name || p.username,
      handle: p.username ? `@${p.username}` : null,
      picture: p.profilePictureUrl,
      link: p.username ? `https://www.instagram.com/${encodeURIComponent(p.username)}/` : null,
      about: p.biography,
      counts: counts(p, ["followersCount", "followsCount", "mediaCount"]),
      notice: d.permissionNotice,
      cachedAt: d.cachedAtUnix,
      lists: [
        {
          title: "Recent posts",
          items: (d.recentMedia ?? []).map((m) => ({
            title: m.caption || words(m.mediaType ?? "post"),
            thumb: m.thumbnailUrl ?? m.mediaUrl,
            date: m.timestamp,
            link: m.permalink,
            stats: counts(m, ["likeCount", "commentsCount"]),
          })),
        },
      ],
    };
  },
  threads(d) {
    const p = d.profile ?? {};
    return {
      name: p.name || p.username,
      handle: p.username ? `@${p.username}` : null,
      picture: p.threadsProfilePictureUrl,
      link: p.username ? `https://www.threads.net/@${encodeURIComponent(p.username)}` : null,
      about: p.threadsBiography,
      counts: [],
      notice: d.insightsNotice,
      cachedAt: d.cachedAtUnix,
      lists: [
        {
          title: "Recent threads",
          items: (d.recentThreads ?? []).map((m) => ({
            title: m.text || words(m.mediaType ?? "thread"),
            thumb: m.thumbnailUrl ?? m.mediaUrl,
            date: m.timestamp,
            link: m.permalink,
          })),
        },
      ],
    };
  },
  x(d) {
    const p = d.profile ?? {};
    return {
      name: p.name,
      handle: p.username ? `@${p.username}` : null,
      picture: p.profileImageUrl,
      link: p.username ? `https://x.com/${encodeURIComponent(p.username)}` : null,
      counts: counts(p.publicMetrics),
      cachedAt: d.cachedAtUnix,
      lists: [
        {
          title: "Recent posts",
          items: (d.recentPosts ?? []).map((post) => ({
            title: post.text,
            date: post.createdAt,
            link:
              p.username && post.id
                ? `https://x.com/${encodeURIComponent(p.username)}/status/${encodeURIComponent(post.id)}`
                : null,
            stats: counts(post.publicMetrics),
          })),
        },
      ],
    };
  },
  tiktok(d) {
    const p = d.profile ?? {};
    return {
      name: p.displayName,
      handle: p.username ? `@${p.username}` : null,
      picture: p.avatarUrl,
      link: p.username ? `https://www.tiktok.com/@${encodeURIComponent(p.username)}` : null,
      about: p.bioDescription,
      counts: counts(p, ["followerCount", "followingCount", "likesCount", "videoCount"]),
      cachedAt: d.cachedAtUnix,
      lists: [
        {
          title: "Recent videos",
          items: (d.recentVideos ?? []).map((v) => ({
            title: v.title || v.videoDescription || "Video",
            thumb: v.coverImageUrl,
            date: v.createdAtUnix,
            link: v.shareUrl,
            stats: counts(v, ["viewCount", "likeCount", "commentCount", "shareCount"]),
          })),
        },
      ],
    };
  },
  spotify(d) {
    const track = (t) => ({
      title: t?.name,
      subtitle: (t?.artistNames ?? []).join(", "),
      thumb: t?.albumImageUrl,
      link: t?.externalUrl,
    });
    return {
      name: d.displayName,
      handle: d.product ? `Spotify ${d.product}` : null,
      picture: d.avatarUrl,
      link: d.externalUrl,
      counts: counts(d, ["followersCount"]),
      notice: (d.warnings ?? []).map((w) => w.message).join(" "),
      cachedAt: d.cachedAtUnix,
      lists: [
        {
          title: "Playing now",
          items: d.currentlyPlaying?.track ? [track(d.currentlyPlaying.track)] : [],
        },
        {
          title: "Recently played",
          items: (d.recentlyPlayed ?? []).map((item) => ({ ...track(item.track), date: item.playedAt })),
        },
        { title: "Top tracks", items: (d.topTracks ?? []).map(track) },
        {
          title: "Top artists",
          items: (d.topArtists ?? []).map((a) => ({
            title: a.name,
            subtitle: (a.genres ?? []).join(", "),
            thumb: a.imageUrl,
            link: a.externalUrl,
          })),
        },
        {
          title: "Playlists",
          items: (d.playlists ?? []).map((p) => ({
            title: p.name,
            subtitle: p.ownerName,
            thumb: p.imageUrl,
            link: p.externalUrl,
            stats: counts(p, ["tracksTotal"]),
          })),
        },
      ],
    };
  },
};

function facebookPostItem(post) {
  return {
    title: post.message || "Post",
    thumb: post.fullPicture ?? post.attachedMedia?.[0]?.imageUrl,
    date: post.createdTimeUnix,
    link: post.permalinkUrl,
    stats: counts(post, ["reactionsCount", "commentsCount", "sharesCount"]),
    post,
  };
}

function facebookPage(d) {
  return {
    name: d.name,
    handle: d.username ? `@${d.username}` : null,
    picture: d.pictureUrl,
    link: d.link,
    counts: counts(d, ["followersCount", "fanCount"]),
    cachedAt: d.cachedAtUnix,
    lists: [{ title: "Posts", items: (d.posts ?? []).map(facebookPostItem) }],
  };
}

function renderItems(items, { action } = {}) {
  if (items.length === 0) {
    return h("p", { class: "empty" }, "Nothing here yet.");
  }
  return h(
    "ul",
    { class: "items" },
    items.map((item) =>
      h(
        "li",
        { class: "item" },
        item.thumb !== undefined ? picture(item.thumb, "", "thumb") : null,
        h(
          "div",
          { class: "item-body" },
          h("div", { class: "item-title" }, link(item.link, shorten(item.title ?? "", 160))),
          item.subtitle ? h("div", { class: "item-subtitle" }, item.subtitle) : null,
          h(
            "div",
            { class: "item-meta" },
            formatDate(item.date) ? h("time", {}, formatDate(item.date)) : null,
            (item.stats ?? []).map((s) => h("span", { class: "stat" }, `${s.value} ${s.label}`)),
          ),
          action ? action(item) : null,
        ),
      ),
    ),
  );
}

function renderSnapshot(id, snapshot, options = {}) {
  const view = (VIEWS[id] ?? genericView)(snapshot);
  return h(
    "div",
    { class: "snapshot", "data-snapshot": id },
    h(
      "div",
      { class: "profile" },
      picture(view.picture, view.name ? `${view.name}` : "", "avatar"),
      h(
        "div",
        {},
        h("div", { class: "profile-name" }, link(view.link, view.name ?? "Unnamed account")),
        view.handle ? h("div", { class: "profile-handle" }, view.handle) : null,
        h(
          "ul",
          { class: "counts" },
          view.counts.map((c) =>
            h("li", {}, h("strong", { class: "count-value" }, c.value), " ", h("span", {}, c.label)),
          ),
        ),
      ),
    ),
    view.about ? h("p", { class: "about" }, shorten(view.about, 280)) : null,
    view.notice ? h("p", { class: "notice-inline" }, view.notice) : null,
    view.lists
      .filter((list) => list.items.length > 0 || list === view.lists[0])
      .map((list) => h("section", { class: "list" }, h("h4", {}, list.title), renderItems(list.items, options))),
    view.cachedAt ? h("p", { class: "hint" }, `Read ${ago(view.cachedAt) ?? formatDate(view.cachedAt, true)}`) : null,
  );
}

function genericView(d) {
  return {
    name: first(d, "title", "name", "displayName", "username"),
    picture: first(d, "thumbnailUrl", "pictureUrl", "avatarUrl", "imageUrl"),
    counts: counts(d),
    lists: [],
  };
}

// ---------------------------------------------------------------------------------------------
// Providers: their commands, beside the framework's connector_* ones

const PROVIDERS = {
  youtube: {
    snapshot: "youtube_cached_snapshot",
    login: "youtube_login",
    sync: "youtube_sync",
    restore: "youtube_try_restore",
    renew: "youtube_refresh_token",
    disconnect: "youtube_disconnect",
    cloud: { provider: "youtube", identityType: "account", accountId: (d) => d.channelId, name: (d) => d.title },
    extra: youtubeViews,
  },
  facebook: {
    snapshot: "facebook_cached_snapshot",
    login: "facebook_login",
    sync: "facebook_sync",
    restore: "facebook_try_restore",
    renew: "facebook_refresh_token",
    disconnect: "facebook_disconnect",
    cloud: { provider: "facebook", identityType: "page", accountId: (d) => d.pageId, name: (d) => d.name },
    extra: facebookViews,
  },
  facebook_personal: {
    title: "Facebook profile",
    description: "Your own Facebook profile: posts, photos and videos.",
    snapshot: "facebook_personal_cached_snapshot",
    login: "facebook_personal_login",
    sync: "facebook_personal_sync",
    restore: "facebook_personal_try_restore",
    renew: "facebook_personal_refresh_token",
    disconnect: "facebook_personal_disconnect",
    cloud: {
      provider: "facebook",
      identityType: "personal_profile",
      accountId: (d) => d.userId,
      name: (d) => d.name,
    },
    extra: facebookPersonalViews,
  },
  instagram: {
    snapshot: "instagram_cached_snapshot",
    login: "instagram_login",
    sync: "instagram_sync",
    restore: "instagram_try_restore",
    renew: "instagram_refresh_token",
    disconnect: "instagram_disconnect",
    cloud: {
      provider: "instagram",
      identityType: "account",
      accountId: (d) => d.profile?.instagramUserId,
      name: (d) => d.profile?.username,
    },
  },
  threads: {
    snapshot: "threads_cached_snapshot",
    login: "threads_login",
    sync: "threads_sync",
    restore: "threads_try_restore",
    renew: "threads_refresh_token",
    disconnect: "threads_disconnect",
    cloud: {
      provider: "threads",
      identityType: "account",
      accountId: (d) => d.profile?.threadsUserId,
      name: (d) => d.profile?.username,
    },
  },
  x: {
    snapshot: "x_cached_snapshot",
    login: "x_login",
    sync: "x_sync",
    restore: "x_try_restore",
    renew: "x_refresh_token",
    disconnect: "x_disconnect",
    cloud: { provider: "x", identityType: "account", accountId: (d) => d.profile?.id, name: (d) => d.profile?.username },
  },
  tiktok: {
    snapshot: "tiktok_cached_snapshot",
    login: "tiktok_login",
    sync: "tiktok_sync",
    restore: "tiktok_try_restore",
    renew: "tiktok_refresh_token",
    disconnect: "tiktok_disconnect",
    cloud: {
      provider: "tiktok",
      identityType: "account",
      accountId: (d) => d.profile?.openId,
      name: (d) => d.profile?.displayName,
    },
  },
  spotify: {
    snapshot: "spotify_cached_snapshot",
    login: "spotify_login",
    sync: "spotify_sync",
    restore: "spotify_try_restore",
    renew: "spotify_refresh_token",
    disconnect: "spotify_disconnect",
    cloud: { provider: "spotify", identityType: "account", accountId: (d) => d.userId, name: (d) => d.displayName },
    extra: spotifyArtistViews,
    alwaysExtra: true,
  },
};

// The cards by connector id, so events can refresh them.
const cards = new Map();

function providerIcon(id, name) {
  return h("span", { class: `provider-icon provider-${id}`, "aria-hidden": "true" }, (name ?? id).charAt(0));
}

// One card: the connector's state in words, the actions that apply, its snapshot and views.
// `manifest` is a connector_list entry; a provider outside the list (the Facebook profile) has
// a manifest made here and drives its own commands.
function connectorCard(manifest, { framework = true } = {}) {
  const id = manifest.id;
  const provider = PROVIDERS[id];
  const state = h("p", { class: "state", "data-state": "muted" });
  const stateText = h("span", { class: "state-text" }, "Checking…");
  const detail = h("span", { class: "state-detail" });
  append(state, stateText, detail);
  const actions = h("div", { class: "actions" });
  const line = messageLine();
  const snapshotArea = h("div", { class: "snapshot-area" });
  const extraArea = h("div", { class: "extra-area" });
  let current = null;

  const card = h(
    "article",
    { class: "card", "data-connector": id, "aria-label": manifest.displayName },
    h(
      "header",
      { class: "card-head" },
      providerIcon(id, manifest.displayName),
      h("div", { class: "card-title" }, h("h3", {}, manifest.displayName), state),
      actions,
    ),
    manifest.description ? h("p", { class: "hint description" }, manifest.description) : null,
    line.node,
    snapshotArea,
    extraArea,
  );

  function showExtra() {
    if (provider?.extra && !extraArea.hasChildNodes()) {
      provider.extra(extraArea, { id, card: api, snapshot: () => current });
    }
    if (provider && !card.querySelector(".account-tools")) {
      card.append(accountTools(id, provider, line, (s) => refresh({ snapshot: s })));
    }
  }

  async function showSnapshot(snapshot) {
    current = snapshot ?? null;
    if (!current) {
      clear(snapshotArea);
      return;
    }
    clear(snapshotArea, renderSnapshot(id, current));
    showExtra();
  }

  // Sign-in waits for the browser; while it waits the person can give up.
  async function connect() {
    const cancel = h(
      "button",
      { type: "button", class: "link", onclick: () => call("oauth_broker_cancel").catch(() => {}) },
      "Cancel sign-in",
    );
    detail.replaceChildren(" · waiting for the browser… ", cancel);
    try {
      return framework ? await call("connector_connect", { connectorId: id }) : await call(provider.login);
    } catch (error) {
      if (!(await call("oauth_broker_available").catch(() => true))) {
        line.error(error);
        const onclick = () => showTab("cloud");
        append(line.node, " ", h("button", { type: "button", class: "link", onclick }, "Sign in to Brindlecove Cloud"));
        throw new Shown();
      }
      throw error;
    } finally {
      detail.replaceChildren();
    }
  }

  const ACTIONS = {
    connect: ["Connect", "Connecting…", "primary"],
    reconnect: ["Reconnect", "Connecting…", "primary"],
    sync: ["Sync", "Syncing…", ""],
    check: ["Check", "Checking…", ""],
  };

  function button(kind) {
    if (kind === "disconnect") {
      return confirmButton(
        "Disconnect",
        "Click again to disconnect",
        "Disconnecting…",
        () => (framework ? call("connector_disconnect", { connectorId: id }) : call(provider.disconnect)),
        line,
        {
          done: async () => {
            line.ok("Disconnected. Its data was removed from this computer.");
            clear(extraArea);
            card.querySelector(".account-tools")?.remove();
            await refresh({ snapshot: null });
          },
        },
      );
    }
    const [label, busy, style] = ACTIONS[kind];
    const run = {
      connect,
      reconnect: connect,
      sync: () => (framework ? call("connector_sync", { connectorId: id }) : call(provider.sync)),
      check: () => (framework ? call("connector_restore", { connectorId: id }) : call(provider.restore)),
    }[kind];
    return actionButton(label, busy, run, line, {
      kind: style,
      done: async (answer) => {
        if (framework && kind === "sync") {
          line.ok(syncSummary(answer ?? {}));
        } else if (framework && answer && typeof answer === "object" && "connected" in answer) {
          line.ok(answer.connected ? `Signed in${answer.label ? ` as ${answer.label}` : ""}.` : "No stored sign-in was found.");
        } else {
          line.ok(kind === "sync" ? "Synced." : "Connected.");
        }
        await refresh(framework ? {} : { snapshot: answer });
      },
    });
  }

  // `snapshot`: undefined reads the cached one, null shows none, a value shows that value.
  async function refresh({ snapshot } = {}) {
    if (manifest.enabled === false) {
      stateText.textContent = "Coming later";
      state.dataset.state = "muted";
      clear(actions);
      return;
    }
    let status = null;
    let health = null;
    try {
      if (framework) {
        [status, health] = await Promise.all([
          call("connector_status", { connectorId: id }),
          call("connector_health", { connectorId: id }),
        ]);
        if (snapshot === undefined) {
          snapshot = health?.cacheState && health.cacheState !== "empty" && provider ? await call(provider.snapshot) : null;
        }
      } else {
        if (snapshot === undefined) {
          snapshot = await call(provider.snapshot);
        }
        status = snapshot ? "connected" : "disconnected";
        health = snapshot ? { connectionState: "connected", lastSuccessfulSyncUnix: snapshot.cachedAtUnix } : null;
      }
    } catch (error) {
      stateText.textContent = errorText(error);
      state.dataset.state = "warning";
      clear(actions, framework ? button("connect") : null);
      return;
    }
    const plain = plainState(status, health);
    stateText.textContent = plain.text;
    state.dataset.state = plain.tone;
    detail.textContent =
      health?.connectionState === "not_configured" && manifest.requiredConfigKeys?.length
        ? ` · needs ${manifest.requiredConfigKeys.join(", ")} in its settings`
        : "";
    clear(actions, plain.actions.map(button));
    await showSnapshot(snapshot);
    if (provider?.alwaysExtra) {
      showExtra();
    }
  }

  const api = { card, refresh, line };
  cards.set(id, api);
  refresh();
  return card;
}

function syncSummary(result) {
  const parts = Object.entries(result.countsByType ?? {}).map(
    ([type, n]) => `${numberFormat.format(n)} ${words(type).toLowerCase()}`,
  );
  const base = result.partial ? "Partly synced" : "Synced";
  const warnings = (result.warnings ?? []).join(" ");
  return `${base}${parts.length ? `: ${parts.join(", ")}` : ""}.${warnings ? ` ${warnings}` : ""}`;
}

// The provider's own commands: read again, check or renew the sign-in, and hand the account to
// Brindlecove Cloud.
function accountTools(id, provider, line, show) {
  const cloudLine = messageLine();
  const tools = h(
    "details",
    { class: "account-tools" },
    h("summary", {}, "Account tools"),
    h(
      "div",
      { class: "actions" },
      actionButton("Read again now", "Reading…", () => call(provider.sync), line, {
        done: (snapshot) => {
          line.ok("Read again.");
          return show(snapshot);
        },
      }),
      actionButton("Check sign-in", "Checking…", () => call(provider.restore), line, {
        done: (snapshot) => {
          line.ok("The stored sign-in works.");
          return show(snapshot);
        },
      }),
      actionButton("Renew access now", "Renewing…", () => call(provider.renew), line, {
        done: () => line.ok("Access renewed."),
      }),
      actionButton("Sign in again", "Waiting for the browser…", () => call(provider.login), line, {
        done: (snapshot) => {
          line.ok("Signed in.");
          return show(snapshot);
        },
      }),
      confirmButton(
        "Remove sign-in",
        "Click again to remove",
        "Removing…",
        () => call(provider.disconnect),
        line,
        {
          done: () => {
            line.ok("Removed from this computer.");
            return cards.get(id)?.refresh({ snapshot: null });
          },
        },
      ),
    ),
    provider.cloud
      ? h(
          "div",
          { class: "actions" },
          actionButton(
            "Add to my Brindlecove workspace",
            "Adding…",
            async () => {
              const snapshot = await call(provider.snapshot);
              return addToWorkspace(id, provider, snapshot);
            },
            cloudLine,
            { done: (text) => cloudLine.ok(text) },
          ),
        )
      : null,
    cloudLine.node,
  );
  return tools;
}

// Registers the connected account in the cloud workspace with its sign-in; YouTube then checks
// the cloud's copy of the sign-in live.
async function addToWorkspace(id, provider, snapshot) {
  if (!snapshot) {
    throw "Sync the account first.";
  }
  const context = await cloud.context();
  const outcome = await call("cloud_upsert_account", {
    ...context,
    provider: provider.cloud.provider,
    providerAccountId: String(provider.cloud.accountId(snapshot) ?? ""),
    identityType: provider.cloud.identityType,
    displayName: String(provider.cloud.name(snapshot) ?? ""),
  });
  if (id === "youtube" && outcome?.identityId) {
    const check = await call("youtube_reconnect_sync_to_cloud", {
      cloudApiUrl: context.cloudApiUrl,
      sessionToken: context.sessionToken,
      workspaceId: context.workspaceId,
      platformIdentityId: String(outcome.identityId),
    });
    const said = {
      healthy: " Brindlecove Cloud can use its sign-in.",
      reconnect_required: " Brindlecove Cloud cannot use its sign-in: reconnect YouTube in the web app.",
    }[check?.health];
    return `Added to your workspace.${said ?? ""}${check?.detail ? ` ${check.detail}` : ""}`;
  }
  return outcome?.uploaded === false ? "Added to your workspace; its sign-in was not uploaded." : "Added to your workspace.";
}

// ---------------------------------------------------------------------------------------------
// YouTube: lists with "load more", and Creator Analytics as small charts

function youtubeViews(area) {
  const lists = [
    {
      title: "Playlists",
      command: "youtube_get_playlists",
      item: (p) => ({
        title: p.title,
        thumb: p.thumbnailUrl,
        date: p.publishedAt,
        link: p.playlistId ?? p.id ? `https://www.youtube.com/playlist?list=${encodeURIComponent(p.playlistId ?? p.id)}` : null,
        stats: counts(p, ["itemCount"]),
      }),
    },
    {
      title: "Liked videos",
      command: "youtube_get_liked_videos",
      item: (v) => ({
        title: v.title,
        subtitle: v.channelTitle,
        thumb: v.thumbnailUrl,
        date: v.publishedAt,
        link: videoLink(v.videoId ?? v.id),
        stats: counts(v, ["viewCount"]),
      }),
    },
    {
      title: "Subscriptions",
      command: "youtube_get_subscriptions",
      item: (s) => ({
        title: s.title,
        subtitle: shorten(s.description, 120),
        thumb: s.thumbnailUrl,
        date: s.subscribedAt,
        link: s.channelId ? `https://www.youtube.com/channel/${encodeURIComponent(s.channelId)}` : null,
      }),
    },
    {
      title: "From your subscriptions",
      command: "youtube_get_subscription_activity",
      item: (a) => ({
        title: a.title,
        subtitle: a.channelTitle,
        thumb: a.thumbnailUrl,
        date: a.publishedAt,
        link: videoLink(a.videoId),
      }),
    },
  ];
  const analytics = h("div", { class: "analytics" });
  const analyticsLine = messageLine();
  append(
    area,
    h(
      "section",
      { class: "view", "data-view": "youtube-analytics" },
      h(
        "div",
        { class: "view-head" },
        h("h4", {}, "Creator Analytics"),
        actionButton("Show analytics", "Loading…", () => call("youtube_get_creator_analytics"), analyticsLine, {
          done: (answer) => clear(analytics, renderAnalytics(answer)),
        }),
      ),
      analyticsLine.node,
      analytics,
    ),
    lists.map((list) => pagedList(list)),
  );
}

// A list read page by page: the first page on request, then "Load more" while a token remains.
function pagedList({ title, command, item }) {
  const items = h("div", { class: "paged" });
  const line = messageLine();
  const more = h("div", { class: "actions" });
  let loaded = [];
  async function load(pageToken) {
    const page = await call(command, pageToken ? { pageToken } : {});
    loaded = loaded.concat((page?.items ?? []).map(item));
    clear(items, renderItems(loaded));
    clear(more, page?.nextPageToken ? actionButton("Load more", "Loading…", () => load(page.nextPageToken), line) : null);
  }
  const open = actionButton("Show", "Loading…", () => {
    loaded = [];
    return load(null);
  }, line);
  return h(
    "section",
    { class: "view", "data-view": command },
    h("div", { class: "view-head" }, h("h4", {}, title), open),
    line.node,
    items,
    more,
  );
}

function renderAnalytics(a) {
  if (!a) {
    return h("p", { class: "empty" }, "No analytics yet.");
  }
  if (a.unavailableReason) {
    return h("p", { class: "notice-inline" }, a.unavailableReason);
  }
  const totals = a.totals ?? {};
  const range = [formatDate(a.rangeStart), formatDate(a.rangeEnd)].filter(Boolean).join(" – ");
  const totalItems = [
    ["views", totals.views],
    ["minutes watched", totals.estimatedMinutesWatched],
    ["subscribers gained", totals.subscribersGained],
    ["subscribers lost", totals.subscribersLost],
    ["likes", totals.likes],
    ["comments", totals.comments],
    ["shares", totals.shares],
  ].filter(([, value]) => formatCount(value) !== null);
  const daily = (a.dailyTrend ?? []).map((p) => ({ label: pointLabel(p), value: toNumber(p.views) ?? 0 }));
  const top = (a.topVideos ?? []).slice(0, 8).map((v) => ({
    label: v.title ?? v.videoId ?? "Video",
    value: toNumber(v.views) ?? 0,
    link: videoLink(v.videoId),
  }));
  return h(
    "div",
    {},
    range ? h("p", { class: "hint" }, range) : null,
    h(
      "ul",
      { class: "counts" },
      totalItems.map(([label, value]) => h("li", {}, h("strong", {}, formatCount(value)), " ", label)),
    ),
    h("h5", {}, "Views per day"),
    columnChart(daily),
    h("h5", {}, "Top videos"),
    barChart(top),
  );
}

function pointLabel(point) {
  const text = Object.values(point).find((v) => typeof v === "string");
  return formatDate(text) ?? text ?? "";
}

// Columns, one per day, drawn in inline SVG; each has its value as a tooltip.
function columnChart(points) {
  if (points.length === 0) {
    return h("p", { class: "empty" }, "No daily figures yet.");
  }
  const width = 600;
  const height = 140;
  const max = Math.max(1, ...points.map((p) => p.value));
  const step = width / points.length;
  const chart = svg(
    "svg",
    {
      class: "chart columns",
      viewBox: `0 0 ${width} ${height + 20}`,
      role: "img",
      "aria-label": `Views per day, highest ${numberFormat.format(max)}`,
    },
    points.map((p, i) => {
      const barHeight = Math.max(1, (p.value / max) * height);
      return svg(
        "rect",
        { x: i * step + 1, y: height - barHeight, width: Math.max(1, step - 2), height: barHeight, class: "bar" },
        svg("title", {}, `${p.label}: ${numberFormat.format(p.value)} views`),
      );
    }),
    svg("text", { x: 0, y: height + 16, class: "axis" }, points[0].label),
    svg("text", { x: width, y: height + 16, class: "axis", "text-anchor": "end" }, points[points.length - 1].label),
  );
  return chart;
}

function barChart(rows) {
  if (rows.length === 0) {
    return h("p", { class: "empty" }, "No top videos yet.");
  }
  const max = Math.max(1, ...rows.map((r) => r.value));
  return h(
    "ol",
    { class: "chart bars" },
    rows.map((r) =>
      h(
        "li",
        {},
        h("span", { class: "bar-label" }, link(r.link, shorten(r.label, 60))),
        svg(
          "svg",
          { class: "bar-track", viewBox: "0 0 100 10", preserveAspectRatio: "none", "aria-hidden": "true" },
          svg("rect", { x: 0, y: 0, width: Math.max(0.5, (r.value / max) * 100), height: 10, class: "bar" }),
        ),
        h("span", { class: "bar-value" }, numberFormat.format(r.value)),
      ),
    ),
  );
}

// ---------------------------------------------------------------------------------------------
// Facebook Pages: the Page switcher, posts with their comments, and the Messenger inbox

function facebookViews(area, { card }) {
  const line = messageLine();
  const switcher = h("select", { "aria-label": "Page" });
  const pageArea = h("div", { class: "page-area" });
  let pages = [];

  function pageSnapshot(pageId) {
    return pages.find((p) => p.pageId === pageId) ?? null;
  }

  function showPage(pageId) {
    const page = pageSnapshot(pageId);
    if (!page) {
      clear(pageArea);
      return;
    }
    messenger.setPageName(page.name);
    clear(
      pageArea,
      renderSnapshot("facebook", page, { action: (item) => commentsControl(page.pageId, item.post) }),
      h(
        "div",
        { class: "actions" },
        actionButton("Sync this Page", "Syncing…", () => call("facebook_sync_page", { pageId }), line, {
          done: async () => {
            line.ok("Page synced.");
            await loadPages(pageId);
          },
        }),
        actionButton("Sync with its account", "Syncing…", () => call("facebook_sync_account", { pageId }), line, {
          done: async () => {
            line.ok("Page and account synced.");
            await loadPages(pageId);
          },
        }),
      ),
    );
  }

  async function loadPages(selected) {
    const [accounts, secondary] = await Promise.all([
      call("facebook_accounts_snapshot"),
      call("facebook_cached_secondary_pages"),
    ]);
    const records = [...(accounts?.accounts ?? []), ...(secondary ?? [])];
    const seen = new Set();
    pages = records.filter((p) => p?.pageId && !seen.has(p.pageId) && seen.add(p.pageId));
    for (const summary of accounts?.managedPages ?? []) {
      if (summary?.pageId && !seen.has(summary.pageId)) {
        seen.add(summary.pageId);
        pages.push({ ...summary, posts: [] });
      }
    }
    clear(
      switcher,
      pages.map((p) => h("option", { value: p.pageId }, p.name ?? p.pageId)),
    );
    if (selected) {
      switcher.value = selected;
    }
    showPage(switcher.value);
  }

  const messenger = messengerView();
  switcher.addEventListener("change", () => showPage(switcher.value));
  append(
    area,
    h(
      "section",
      { class: "view", "data-view": "facebook-pages" },
      h("div", { class: "view-head" }, h("h4", {}, "Your Pages"), field("Page", switcher)),
      line.node,
      pageArea,
    ),
    messenger,
  );
  loadPages().catch((error) => line.error(error));
  card.line.clear();
}

// A post's comments: the cached thread first, then fetched on request.
function commentsControl(pageId, post, personal = false) {
  if (!post?.id) {
    return null;
  }
  const thread = h("div", { class: "comments" });
  const line = messageLine();
  const attachedMediaIds = (post.attachedMedia ?? []).map((m) => m.id).filter(Boolean);
  const show = (answer) => clear(thread, renderComments(answer));
  const cached = async () => {
    const answer = personal
      ? await call("facebook_personal_cached_post_comments", { postId: post.id })
      : await call("facebook_cached_post_comments", { postId: post.id });
    if (answer) {
      show(answer);
      return;
    }
    show(
      personal
        ? await call("facebook_personal_post_comments", { postId: post.id, attachedMediaIds })
        : await call("facebook_post_comments", { pageId, postId: post.id, attachedMediaIds }),
    );
  };
  const fresh = () =>
    personal
      ? call("facebook_personal_post_comments", { postId: post.id, attachedMediaIds })
      : call("facebook_post_comments", { pageId, postId: post.id, attachedMediaIds });
  return h(
    "div",
    { class: "comment-controls" },
    actionButton("Comments", "Loading…", cached, line),
    actionButton("Read comments again", "Reading…", fresh, line, { done: show }),
    line.node,
    thread,
  );
}

function renderComments(answer) {
  const comments = answer?.comments ?? [];
  const render = (list) =>
    h(
      "ul",
      { class: "comment-list" },
      list.map((c) =>
        h(
          "li",
          { class: "comment" },
          picture(c.authorPictureUrl, "", "avatar small"),
          h(
            "div",
            {},
            h("strong", {}, c.authorName ?? "Someone"),
            " ",
            formatDate(c.createdTimeUnix, true) ? h("time", {}, formatDate(c.createdTimeUnix, true)) : null,
            h("p", {}, c.message ?? ""),
            (c.replies ?? []).length ? render(c.replies) : null,
          ),
        ),
      ),
    );
  return h(
    "div",
    {},
    answer?.limitation ? h("p", { class: "notice-inline" }, answer.limitation) : null,
    comments.length ? render(comments) : h("p", { class: "empty" }, "No comments."),
  );
}

function messengerView() {
  const line = messageLine();
  const state = h("p", { class: "hint" });
  const conversations = h("ul", { class: "conversations" });
  const thread = h("div", { class: "thread" });
  let pageName = null;

  function renderConversations(snapshot) {
    const list = snapshot?.conversations ?? [];
    if (list.length === 0) {
      clear(conversations, h("li", { class: "empty" }, "No conversations yet."));
      return;
    }
    clear(
      conversations,
      list.map((c) => {
        const others = (c.participants ?? []).filter((p) => p.name !== pageName);
        const who = (others.length ? others : c.participants ?? []).map((p) => p.name).join(", ") || "Conversation";
        return h(
          "li",
          {},
          h(
            "button",
            { type: "button", class: "conversation", onclick: () => openConversation(c, others[0] ?? c.participants?.[0]) },
            h("strong", {}, who),
            c.unreadCount ? h("span", { class: "badge" }, formatCount(c.unreadCount)) : null,
            h("span", { class: "item-subtitle" }, shorten(c.snippet ?? "", 80)),
            formatDate(c.updatedTime, true) ? h("time", {}, formatDate(c.updatedTime, true)) : null,
          ),
        );
      }),
    );
  }

  async function openConversation(conversation, other) {
    clear(thread, h("p", { class: "hint" }, "Loading messages…"));
    try {
      const messages = await call("facebook_messenger_conversation_messages", { conversationId: conversation.id });
      const reply = h("textarea", { rows: 2, name: "messageText", maxlength: 2000 });
      const replyLine = messageLine();
      clear(
        thread,
        h(
          "ol",
          { class: "messages" },
          (messages ?? []).map((m) =>
            h(
              "li",
              { class: m.from?.name === pageName ? "mine" : "theirs" },
              h("strong", {}, m.from?.name ?? ""),
              " ",
              formatDate(m.createdTime, true) ? h("time", {}, formatDate(m.createdTime, true)) : null,
              h("p", {}, m.message ?? ""),
              (m.attachments ?? []).map((a) => link(a.url, "Attachment")),
            ),
          ),
        ),
        other?.id
          ? h(
              "form",
              { class: "reply", onsubmit: (event) => event.preventDefault() },
              field(`Reply to ${other.name ?? "them"}`, reply),
              actionButton(
                "Send",
                "Sending…",
                () => {
                  if (reply.value.trim() === "") {
                    throw "Write a message first.";
                  }
                  return call("facebook_messenger_send_reply", { recipientPsid: other.id, messageText: reply.value });
                },
                replyLine,
                {
                  kind: "primary",
                  done: () => {
                    reply.value = "";
                    replyLine.ok("Sent.");
                    return openConversation(conversation, other);
                  },
                },
              ),
              replyLine.node,
            )
          : null,
      );
    } catch (error) {
      clear(thread, h("p", { class: "message error" }, errorText(error)));
    }
  }

  async function start() {
    const [identity, capability] = await Promise.all([
      call("facebook_user_identity").catch(() => null),
      call("facebook_messenger_capability"),
    ]);
    if (capability?.state === "reconnect_required") {
      state.textContent = `Reconnect Facebook to use Messenger (missing: ${(capability.missing_scopes ?? []).join(", ")}).`;
    } else if (capability?.state === "not_connected") {
      state.textContent = "Connect Facebook to use Messenger.";
    } else {
      state.textContent = identity?.name ? `Signed in to Facebook as ${identity.name}.` : "";
    }
    renderConversations(await call("facebook_messenger_cached_conversations"));
  }

  // The inbox is read when it is opened.
  const section = h(
    "details",
    { class: "view", "data-view": "messenger" },
    h("summary", {}, "Messenger"),
    h(
      "div",
      { class: "view-head" },
      state,
      actionButton("Check for new messages", "Checking…", () => call("facebook_messenger_sync_conversations"), line, {
        done: renderConversations,
      }),
    ),
    line.node,
    h("div", { class: "inbox" }, conversations, thread),
  );
  let started = false;
  section.addEventListener("toggle", () => {
    if (section.open && !started) {
      started = true;
      start().catch((error) => line.error(error));
    }
  });
  section.setPageName = (name) => {
    pageName = name;
  };
  return section;
}

function facebookPersonalViews(area, { snapshot }) {
  const posts = snapshot()?.posts ?? [];
  append(
    area,
    h(
      "section",
      { class: "view", "data-view": "facebook-personal-comments" },
      h("h4", {}, "Comments on your posts"),
      renderItems(posts.map(facebookPostItem), { action: (item) => commentsControl(null, item.post, true) }),
    ),
  );
}

// ---------------------------------------------------------------------------------------------
// Spotify for Artists: consent, session, harvested metrics and monthly listeners

function spotifyArtistViews(area) {
  const line = messageLine();
  const identity = h("input", { type: "text", name: "identityId", value: remembered("s4aIdentity"), autocomplete: "off" });
  const artist = h("input", { type: "text", name: "artistId", value: remembered("spotifyArtistId"), autocomplete: "off" });
  const consent = h("input", { type: "checkbox", name: "consented" });
  const session = h("p", { class: "state", "data-state": "muted" }, "Not checked yet");
  const metrics = h("div", { class: "metrics" });
  const listeners = h("div", { class: "listeners" });
  identity.addEventListener("change", () => {
    remember("s4aIdentity", identity.value.trim());
    rememberIdentity(identity.value.trim());
  });
  artist.addEventListener("change", () => remember("spotifyArtistId", artist.value.trim()));
  const identityId = () => {
    const value = identity.value.trim();
    if (!value) {
      throw "Enter your Spotify for Artists profile first.";
    }
    rememberIdentity(value);
    return value;
  };
  const showSession = (status) => {
    const text = {
      connected: "Signed in to Spotify for Artists",
      expired: "Spotify for Artists sign-in expired — sign in again",
      notConnected: "Not signed in to Spotify for Artists",
    }[status?.state] ?? "Unknown";
    const since = status?.capturedAtIso ? ` · since ${formatDate(status.capturedAtIso, true)}` : "";
    session.textContent = text + since;
    session.dataset.state = status?.state === "connected" ? "good" : status?.state === "expired" ? "warning" : "muted";
  };
  append(
    area,
    h(
      "section",
      { class: "view", "data-view": "spotify-artists" },
      h("h4", {}, "Spotify for Artists"),
      field("Your Spotify for Artists profile", identity, "The name Brindlecove keeps this artist session under."),
      h(
        "label",
        { class: "check" },
        consent,
        " I agree that Brindlecove opens Spotify for Artists in its own window and keeps that session on this computer.",
      ),
      session,
      h(
        "div",
        { class: "actions" },
        actionButton(
          "Sign in to Spotify for Artists",
          "Waiting for the sign-in window…",
          () => {
            if (!consent.checked) {
              throw "Tick the consent box first.";
            }
            return call("spotify_artist_session_login", { identityId: identityId(), consented: true });
          },
          line,
          { kind: "primary", done: showSession },
        ),
        actionButton("Check session", "Checking…", () => call("spotify_artist_session_status", { identityId: identityId() }), line, {
          done: showSession,
        }),
        actionButton(
          "Read my figures",
          "Reading…",
          () => call("spotify_artist_harvest", { identityId: identityId(), manualRefresh: true }),
          line,
          { done: (result) => clear(metrics, renderHarvest(result)) },
        ),
        actionButton(
          "Record page shapes for support",
          "Recording…",
          () => call("spotify_artist_capture_shapes", { identityId: identityId() }),
          line,
          {
            done: (outcome) => {
              const entries = numberFormat.format(outcome?.entriesCaptured ?? 0);
              line.ok(`Recorded ${entries} entries in ${outcome?.filePath ?? "a file"}.`);
            },
          },
        ),
        confirmButton(
          "Sign out of Spotify for Artists",
          "Click again to sign out",
          "Signing out…",
          () => call("spotify_artist_session_disconnect", { identityId: identityId() }),
          line,
          { done: () => showSession({ state: "notConnected" }) },
        ),
      ),
      line.node,
      metrics,
      h("h5", {}, "Monthly listeners"),
      field("Spotify artist ID", artist),
      actionButton(
        "Read monthly listeners",
        "Reading…",
        () => {
          const artistId = artist.value.trim();
          if (!artistId) {
            throw "Enter the artist's Spotify ID first.";
          }
          return call("spotify_read_monthly_listeners", { artistId, manualRefresh: true });
        },
        line,
        {
          done: (reading) =>
            clear(
              listeners,
              h(
                "p",
                {},
                h("strong", { class: "count-value" }, formatCount(reading?.monthlyListeners) ?? "—"),
                " monthly listeners",
                reading?.worldRank ? ` · world rank ${numberFormat.format(reading.worldRank)}` : "",
                formatDate(reading?.readAtIso, true) ? ` · read ${formatDate(reading.readAtIso, true)}` : "",
              ),
            ),
        },
      ),
      listeners,
    ),
  );
}

function renderHarvest(result) {
  const rows = result?.metrics ?? [];
  return h(
    "div",
    {},
    h(
      "dl",
      { class: "facts" },
      rows.map((m) => [
        h("dt", {}, words(m.key)),
        h(
          "dd",
          {},
          m.resolved
            ? typeof m.value === "number"
              ? numberFormat.format(m.value)
              : Array.isArray(m.value)
                ? m.value.map((v) => (typeof v === "object" && v !== null ? first(v, "name", "title", "label") ?? "" : String(v))).join(", ")
                : typeof m.value === "object" && m.value !== null
                  ? Object.entries(m.value)
                      .filter(([, v]) => typeof v !== "object")
                      .map(([k, v]) => `${words(k)}: ${v}`)
                      .join(" · ")
                  : String(m.value ?? "—")
            : h("span", { class: "hint" }, m.reason ?? "Not read"),
        ),
      ]),
    ),
    result?.capturedAtIso ? h("p", { class: "hint" }, `Read ${formatDate(result.capturedAtIso, true)}`) : null,
  );
}

function rememberIdentity(id) {
  if (!id) {
    return;
  }
  const known = knownIdentities();
  if (!known.includes(id)) {
    remember("s4aIdentities", JSON.stringify([...known, id]));
  }
}

function knownIdentities() {
  try {
    const list = JSON.parse(remembered("s4aIdentities", "[]"));
    return Array.isArray(list) ? list.filter((v) => typeof v === "string") : [];
  } catch {
    return [];
  }
}

// ---------------------------------------------------------------------------------------------
// Accounts view

async function accountsView(root) {
  const list = h("div", { class: "cards", id: "connectors" });
  append(root, h("h2", {}, "Your accounts"), list);
  let manifests = [];
  try {
    manifests = await early("connector_list");
  } catch (error) {
    append(list, h("p", { class: "message error" }, `Your accounts cannot be shown: ${errorText(error)}`));
    return;
  }
  if (manifests.length === 0) {
    append(list, h("p", { class: "empty" }, "No accounts can be connected in this build."));
  }
  for (const manifest of manifests) {
    append(list, connectorCard(manifest));
    if (manifest.id === "facebook") {
      append(list, connectorCard(facebookPersonalManifest(), { framework: false }));
    }
  }
  if (!manifests.some((m) => m.id === "facebook")) {
    append(list, connectorCard(facebookPersonalManifest(), { framework: false }));
  }
}

function facebookPersonalManifest() {
  return {
    id: "facebook_personal",
    displayName: PROVIDERS.facebook_personal.title,
    description: PROVIDERS.facebook_personal.description,
    enabled: true,
  };
}

// ---------------------------------------------------------------------------------------------
// Publishing to TikTok

const PRIVACY_LABELS = {
  PUBLIC_TO_EVERYONE: "Everyone",
  MUTUAL_FOLLOW_FRIENDS: "Friends",
  FOLLOWER_OF_CREATOR: "Followers",
  SELF_ONLY: "Only me",
};

const JOB_STATES = {
  draft: "Draft",
  validating: "Checking…",
  uploading: "Uploading",
  processing: "Processing on TikTok…",
  scheduled: "Scheduled",
  published: "Published",
  failed: "Failed",
  cancelled: "Cancelled",
};

function publishingView(root) {
  const line = messageLine();
  const mode = h(
    "select",
    { name: "mode" },
    h("option", { value: "direct" }, "Post to TikTok"),
    h("option", { value: "drafts" }, "Send to my TikTok drafts"),
  );
  const videoPath = h("input", { type: "text", name: "videoPath", readonly: true, placeholder: "No video chosen" });
  const fileInfo = h("small", { class: "hint" });
  const caption = h("textarea", { name: "caption", rows: 3, maxlength: 2300 });
  const captionCount = h("small", { class: "hint" }, "0 / 2200");
  const privacy = h("select", { name: "privacyLevel" }, h("option", { value: "" }, "Choose who can see this"));
  const allowComment = h("input", { type: "checkbox", name: "allowComment", checked: true });
  const allowDuet = h("input", { type: "checkbox", name: "allowDuet" });
  const allowStitch = h("input", { type: "checkbox", name: "allowStitch" });
  const discloseCommercial = h("input", { type: "checkbox", name: "discloseCommercial" });
  const brandOrganic = h("input", { type: "checkbox", name: "brandOrganic" });
  const brandContent = h("input", { type: "checkbox", name: "brandContent" });
  const creator = h("div", { class: "creator" });
  const progress = progressView();
  const jobs = h("div", { class: "jobs", id: "publish-jobs" });
  const flags = h("p", { class: "hint" });
  let info = null;
  let jobId = null;

  const form = h("form", { class: "publish-form", id: "publish-form", onsubmit: (event) => event.preventDefault() });
  const directOnly = h(
    "fieldset",
    { class: "direct-only" },
    h("legend", {}, "Post settings"),
    field("Caption", caption),
    captionCount,
    field("Who can see this", privacy),
    h("label", { class: "check" }, allowComment, " Allow comments"),
    h("span", { class: "finding", "data-finding-for": "allowComment" }),
    h("label", { class: "check" }, allowDuet, " Allow duets"),
    h("span", { class: "finding", "data-finding-for": "allowDuet" }),
    h("label", { class: "check" }, allowStitch, " Allow stitches"),
    h("span", { class: "finding", "data-finding-for": "allowStitch" }),
    h("label", { class: "check" }, discloseCommercial, " This is commercial content"),
    h("span", { class: "finding", "data-finding-for": "discloseCommercial" }),
    h(
      "div",
      { class: "indent" },
      h("label", { class: "check" }, brandOrganic, " Promotes my own brand"),
      h("label", { class: "check" }, brandContent, " Paid partnership with another brand"),
    ),
  );
  append(
    form,
    field("How", mode),
    h(
      "div",
      { class: "field" },
      h("label", { for: "publish-video" }, "Video"),
      h("div", { class: "row" }, Object.assign(videoPath, { id: "publish-video" }), actionButton("Choose video…", "Choosing…", chooseVideo, line)),
      fileInfo,
      h("span", { class: "finding", "data-finding-for": "videoPath" }),
    ),
    directOnly,
    h(
      "div",
      { class: "actions" },
      actionButton("Save draft", "Saving…", () => save(), line, { done: () => line.ok("Saved.") }),
      actionButton("Publish", "Starting…", () => publish(), line, { kind: "primary" }),
    ),
    line.node,
  );

  function isDirect() {
    return mode.value === "direct";
  }

  function draft() {
    if (!isDirect()) {
      return { videoPath: videoPath.value };
    }
    return {
      videoPath: videoPath.value,
      caption: caption.value,
      privacyLevel: privacy.value,
      allowComment: allowComment.checked,
      allowDuet: allowDuet.checked,
      allowStitch: allowStitch.checked,
      discloseCommercial: discloseCommercial.checked,
      brandOrganic: brandOrganic.checked,
      brandContent: brandContent.checked,
    };
  }

  function showFindings(findings) {
    for (const slot of form.querySelectorAll(".finding")) {
      slot.textContent = "";
    }
    for (const finding of findings ?? []) {
      const slot = form.querySelector(`.finding[data-finding-for="${CSS.escape(finding.field ?? "")}"]`);
      if (slot) {
        slot.textContent = slot.textContent ? `${slot.textContent} ${finding.message}` : finding.message;
      } else {
        line.error(finding.message);
      }
    }
  }

  // Checks the draft before anything is sent; the findings stand beside their fields.
  async function validate() {
    try {
      if (isDirect()) {
        await call("tiktok_direct_post_validate", {
          draft: draft(),
          privacyLevelOptions: info?.privacyLevelOptions ?? [],
          commentDisabled: Boolean(info?.commentDisabled),
          duetDisabled: Boolean(info?.duetDisabled),
          stitchDisabled: Boolean(info?.stitchDisabled),
        });
      } else {
        await call("tiktok_publish_validate", { draft: draft() });
      }
      showFindings([]);
      return true;
    } catch (error) {
      if (Array.isArray(error)) {
        showFindings(error);
        return false;
      }
      throw error;
    }
  }

  async function chooseVideo() {
    const path = await call("plugin:dialog|open", {
      options: { title: "Choose a video", filters: [{ name: "Video", extensions: ["mp4", "mov"] }], multiple: false },
    });
    if (typeof path !== "string") {
      return;
    }
    videoPath.value = path;
    try {
      const file = await call("tiktok_video_file_info", { videoPath: path });
      fileInfo.textContent = `${file.fileName} · ${formatBytes(file.byteSize)}`;
    } catch (error) {
      fileInfo.textContent = errorText(error);
    }
    await validate();
  }

  async function save() {
    if (!(await validate())) {
      throw "Fix the marked fields first.";
    }
    const record = isDirect()
      ? await call("tiktok_direct_post_save_draft", { jobId, draft: draft() })
      : await call("tiktok_publish_save_draft", { jobId, draft: draft() });
    jobId = record?.id ?? jobId;
    await loadJobs();
    return record;
  }

  async function publish() {
    const scoped = isDirect() ? await call("tiktok_publish_has_scope") : await call("tiktok_publish_has_upload_scope");
    if (!scoped) {
      throw "Reconnect TikTok and allow Brindlecove to post videos.";
    }
    const record = await save();
    progress.follow(record);
    if (isDirect()) {
      await call("tiktok_direct_post_start", { jobId: record.id });
    } else {
      await call("tiktok_publish_start", { jobId: record.id });
    }
    jobId = null;
  }

  async function loadCreator() {
    try {
      info = await call("tiktok_publish_creator_info");
    } catch (error) {
      clear(creator, h("p", { class: "hint" }, `TikTok posting settings: ${errorText(error)}`));
      return;
    }
    clear(
      creator,
      h(
        "div",
        { class: "profile" },
        picture(info.creatorAvatarUrl, "", "avatar small"),
        h("div", {}, h("strong", {}, info.creatorNickname ?? ""), " ", info.creatorUsername ? `@${info.creatorUsername}` : ""),
      ),
    );
    clear(
      privacy,
      h("option", { value: "" }, "Choose who can see this"),
      (info.privacyLevelOptions ?? []).map((level) => h("option", { value: level }, PRIVACY_LABELS[level] ?? words(level))),
    );
    for (const [box, off] of [
      [allowComment, info.commentDisabled],
      [allowDuet, info.duetDisabled],
      [allowStitch, info.stitchDisabled],
    ]) {
      box.disabled = Boolean(off);
      if (off) {
        box.checked = false;
      }
    }
  }

  async function loadJobs() {
    let direct = [];
    let drafts = [];
    try {
      [direct, drafts] = await Promise.all([call("tiktok_direct_post_list_jobs"), call("tiktok_publish_list_jobs")]);
    } catch (error) {
      clear(jobs, h("p", { class: "message error" }, errorText(error)));
      return;
    }
    const all = [...(direct ?? []).map((j) => [j, true]), ...(drafts ?? []).map((j) => [j, false])].sort(
      (a, b) => (b[0].createdAtUnix ?? 0) - (a[0].createdAtUnix ?? 0),
    );
    if (all.length === 0) {
      clear(jobs, h("p", { class: "empty" }, "Nothing published from this computer yet."));
      return;
    }
    clear(jobs, h("ul", { class: "job-list" }, all.map(([job, directPost]) => jobRow(job, directPost))));
  }

  function jobRow(job, directPost) {
    const rowLine = messageLine();
    const status = job.state?.status;
    const running = status === "uploading" || status === "processing" || status === "validating";
    const payload = job.payload ?? {};
    const name = String(payload.videoPath ?? "").split("/").pop() || "Video";
    return h(
      "li",
      { class: "job", "data-job": job.id },
      h(
        "div",
        {},
        h("strong", {}, payload.caption ? shorten(payload.caption, 60) : name),
        h(
          "div",
          { class: "item-meta" },
          [directPost ? "Post" : "Draft upload", jobStateText(job.state), formatDate(job.updatedAtUnix, true)]
            .filter(Boolean)
            .join(" · "),
        ),
      ),
      h(
        "div",
        { class: "actions" },
        status === "published" && job.state.externalUrl ? link(job.state.externalUrl, "Open on TikTok") : null,
        status === "draft"
          ? actionButton("Start", "Starting…", () => {
              progress.follow(job);
              return directPost ? call("tiktok_direct_post_start", { jobId: job.id }) : call("tiktok_publish_start", { jobId: job.id });
            }, rowLine)
          : null,
        status === "failed" || status === "cancelled"
          ? actionButton("Try again", "Starting…", () => {
              progress.follow(job);
              return directPost ? call("tiktok_direct_post_retry", { jobId: job.id }) : call("tiktok_publish_retry", { jobId: job.id });
            }, rowLine)
          : null,
        running
          ? actionButton(
              "Cancel",
              "Cancelling…",
              () =>
                directPost
                  ? call("tiktok_direct_post_cancel", { jobId: job.id })
                  : call("tiktok_publish_cancel", { jobId: job.id }),
              rowLine,
            )
          : null,
      ),
      rowLine.node,
    );
  }

  caption.addEventListener("input", () => {
    captionCount.textContent = `${[...caption.value].length} / 2200`;
  });
  for (const input of [caption, privacy, allowComment, allowDuet, allowStitch, discloseCommercial, brandOrganic, brandContent]) {
    input.addEventListener("change", () => validate().catch((error) => line.error(error)));
  }
  mode.addEventListener("change", () => {
    directOnly.hidden = !isDirect();
    jobId = null;
  });

  const onProgress = (record) => {
    progress.update(record);
    loadJobs();
  };
  bridge.listen("tiktok_publish_progress", onProgress);
  bridge.listen("tiktok_direct_post_progress", onProgress);

  append(
    root,
    h("h2", {}, "Publish to TikTok"),
    creator,
    form,
    progress.node,
    h("h3", {}, "Your posts"),
    jobs,
    cloudMediaView(flags),
  );
  loadCreator();
  loadJobs();
  call("publishing_cutover_flags")
    .then((f) => {
      const through = Object.entries(f ?? {})
        .filter(([, on]) => on === true)
        .map(([name]) => words(name));
      flags.textContent = through.length
        ? `Publishing to ${through.join(", ")} goes through Brindlecove Cloud.`
        : "Publishing goes straight from this computer.";
    })
    .catch(() => {});
}

function jobStateText(state) {
  const status = state?.status;
  switch (status) {
    case "uploading":
      return `Uploading ${formatBytes(state.bytesSent)} of ${formatBytes(state.totalBytes)}`;
    case "scheduled":
      return `Scheduled for ${formatDate(state.publishAt, true) ?? state.publishAt}`;
    case "failed":
      return `Failed: ${state.message ?? ""}`;
    default:
      return JOB_STATES[status] ?? words(status ?? "unknown");
  }
}

// The bar of the job being published: bytes sent of the total, then processing, then the link.
function progressView() {
  const bar = h("progress", { id: "publish-progress", max: 100, value: 0 });
  const text = h("p", { class: "progress-text", id: "publish-progress-text" });
  const result = h("p", { class: "progress-result" });
  const node = h("section", { class: "progress", hidden: true, "aria-live": "polite" }, h("h3", {}, "Publishing"), bar, text, result);
  let followed = null;
  return {
    node,
    follow(job) {
      followed = job?.id ?? null;
      node.hidden = false;
      bar.max = 100;
      bar.value = 0;
      text.textContent = "Starting…";
      result.replaceChildren();
    },
    update(record) {
      if (!record || (followed !== null && record.id !== followed)) {
        return;
      }
      followed = record.id;
      node.hidden = false;
      const state = record.state ?? {};
      result.replaceChildren();
      node.dataset.status = state.status ?? "";
      switch (state.status) {
        case "uploading": {
          const total = toNumber(state.totalBytes) ?? 0;
          const sent = toNumber(state.bytesSent) ?? 0;
          bar.max = 100;
          bar.value = total > 0 ? Math.min(100, (sent / total) * 100) : 0;
          text.textContent = `Uploading: ${formatBytes(sent)} of ${formatBytes(total)}`;
          break;
        }
        case "processing":
          bar.removeAttribute("value");
          text.textContent = "Processing on TikTok…";
          break;
        case "published":
          bar.max = 100;
          bar.value = 100;
          text.textContent = "Published";
          append(result, state.externalUrl ? link(state.externalUrl, "Open on TikTok") : "It is waiting in your TikTok inbox.");
          break;
        case "failed":
          text.textContent = `Not published: ${state.message ?? ""}`;
          break;
        case "cancelled":
          text.textContent = "Cancelled";
          break;
        default:
          text.textContent = JOB_STATES[state.status] ?? "";
      }
    },
  };
}

// Media for posts prepared in the Brindlecove web app, uploaded from this computer.
function cloudMediaView(flags) {
  const line = messageLine();
  const target = h(
    "select",
    { name: "target" },
    h("option", { value: "draft" }, "A draft"),
    h("option", { value: "post" }, "A post with AI captions"),
  );
  const targetId = h("input", { type: "text", name: "targetId", autocomplete: "off" });
  const position = h("input", { type: "number", name: "position", min: 0, step: 1 });
  const file = h("input", { type: "text", name: "localFilePath", readonly: true, placeholder: "No file chosen" });
  return h(
    "details",
    { class: "view", "data-view": "cloud-media" },
    h("summary", {}, "Add media to a Brindlecove Cloud post"),
    flags,
    field("Add to", target),
    field("Its ID in Brindlecove", targetId),
    field("Position (optional)", position),
    h(
      "div",
      { class: "row" },
      file,
      actionButton("Choose file…", "Choosing…", async () => {
        const path = await call("plugin:dialog|open", { options: { title: "Choose a media file", multiple: false } });
        if (typeof path === "string") {
          file.value = path;
        }
      }, line),
    ),
    actionButton(
      "Upload",
      "Uploading…",
      async () => {
        const context = await cloud.context();
        if (!targetId.value.trim() || !file.value) {
          throw "Choose the file and enter the ID first.";
        }
        const args = {
          ...context,
          localFilePath: file.value,
          position: position.value === "" ? null : Number(position.value),
        };
        return target.value === "draft"
          ? call("publishing_upload_draft_media", { ...args, draftId: targetId.value.trim() })
          : call("create_ai_upload_master_media", { ...args, postId: targetId.value.trim() });
      },
      line,
      { kind: "primary", done: () => line.ok("Uploaded.") },
    ),
    line.node,
  );
}

// ---------------------------------------------------------------------------------------------
// Brindlecove Cloud panel

function cloudView(root) {
  const line = messageLine();
  const state = h("p", { class: "state", id: "cloud-state", "data-state": "muted" }, "Checking…");
  const address = h("p", { class: "hint" });
  const token = h("input", { type: "password", name: "sessionToken", autocomplete: "off", id: "cloud-token" });
  const workspace = h("input", { type: "text", name: "workspaceId", value: cloud.workspace(), autocomplete: "off" });
  const pullResult = h("div", { class: "pull-result" });
  workspace.addEventListener("change", () => remember("workspaceId", workspace.value.trim()));

  async function refresh() {
    const [available, url] = await Promise.all([call("oauth_broker_available"), call("cloud_api_url")]);
    state.textContent = available ? "Signed in to Brindlecove Cloud" : "Not signed in to Brindlecove Cloud";
    state.dataset.state = available ? "good" : "muted";
    address.textContent = url ? `Brindlecove Cloud at ${url}` : "No Brindlecove Cloud address is configured on this computer.";
    signOut.hidden = !available;
    refreshCloudBadge();
  }

  const signIn = actionButton(
    "Sign in",
    "Signing in…",
    async () => {
      const value = token.value.trim();
      if (!value) {
        throw "Paste the session token from the Brindlecove web app first.";
      }
      await call("secure_local_store_save", { namespace: CLOUD_SESSION, value: JSON.stringify({ token: value }) });
      token.value = "";
    },
    line,
    {
      kind: "primary",
      done: async () => {
        line.ok("Signed in. Your accounts can now connect through Brindlecove Cloud.");
        await refresh();
      },
    },
  );
  const signOut = confirmButton(
    "Sign out",
    "Click again to sign out",
    "Signing out…",
    () => call("secure_local_store_clear", { namespace: CLOUD_SESSION }),
    line,
    {
      done: async () => {
        line.ok("Signed out.");
        await refresh();
      },
    },
  );

  const migrateProvider = h(
    "select",
    { name: "provider" },
    Object.entries({
      youtube: "YouTube",
      facebook: "Facebook",
      instagram: "Instagram",
      threads: "Threads",
      x: "X",
      tiktok: "TikTok",
      spotify: "Spotify",
    }).map(([value, label]) => h("option", { value }, label)),
  );
  const migrateType = h(
    "select",
    { name: "identityType" },
    h("option", { value: "account" }, "Account"),
    h("option", { value: "page" }, "Facebook Page"),
    h("option", { value: "personal_profile" }, "Facebook profile"),
  );
  const migrateItem = h("input", { type: "text", name: "itemId", autocomplete: "off" });
  const migrateName = h("input", { type: "text", name: "displayName", autocomplete: "off" });
  const migrateLine = messageLine();

  append(
    root,
    h("h2", {}, "Brindlecove Cloud"),
    state,
    address,
    h(
      "form",
      { class: "cloud-form", onsubmit: (event) => event.preventDefault() },
      field("Session token", token, "Copy it from Settings → Desktop app in the Brindlecove web app."),
      h("div", { class: "actions" }, signIn, signOut),
      line.node,
    ),
    field("Workspace ID", workspace, "The workspace your accounts are added to."),
    h(
      "section",
      { class: "view" },
      h("h3", {}, "Bring your accounts from Brindlecove Cloud"),
      h("p", { class: "hint" }, "Accounts connected in the web app are stored on this computer too."),
      actionButton("Bring my accounts", "Bringing…", () => call("cloud_pull_identities"), line, {
        done: (report) => {
          clear(pullResult, renderPull(report));
          for (const card of cards.values()) {
            card.refresh();
          }
        },
      }),
      pullResult,
    ),
    h(
      "details",
      { class: "view" },
      h("summary", {}, "Move a sign-in to Brindlecove Cloud"),
      field("Provider", migrateProvider),
      field("Kind", migrateType),
      field("Migration item ID", migrateItem),
      field("Name shown in the web app", migrateName),
      actionButton(
        "Move sign-in",
        "Moving…",
        async () => {
          const context = await cloud.context({ needWorkspace: false });
          return call("migration_upload_credential", {
            cloudApiUrl: context.cloudApiUrl,
            sessionToken: context.sessionToken,
            itemId: migrateItem.value.trim(),
            provider: migrateProvider.value,
            identityType: migrateType.value,
            displayName: migrateName.value.trim(),
          });
        },
        migrateLine,
        { done: () => migrateLine.ok("The sign-in was moved.") },
      ),
      migrateLine.node,
    ),
  );
  refresh().catch((error) => line.error(error));
  return { refresh };
}

function renderPull(report) {
  if (!report || typeof report !== "object") {
    return h("p", { class: "hint" }, "Done.");
  }
  if (report.skippedReason) {
    const reasons = {
      no_cloud_session: "Sign in to Brindlecove Cloud first.",
      session_changed: "The Brindlecove session changed while bringing your accounts; try again.",
    };
    return h("p", { class: "notice-inline" }, reasons[report.skippedReason] ?? words(report.skippedReason));
  }
  const facts = Object.entries(report).filter(([, value]) => typeof value === "number");
  return h(
    "dl",
    { class: "facts" },
    facts.map(([key, value]) => [h("dt", {}, words(key)), h("dd", {}, numberFormat.format(value))]),
  );
}

// ---------------------------------------------------------------------------------------------
// Security: this computer's keys, pairing with the web app and the self-check

function securityView(root) {
  const deviceLine = messageLine();
  const device = h("dl", { class: "facts" });
  const recoveryLine = messageLine();
  const recovery = h("p", { class: "state", "data-state": "muted" });
  const hardenedLine = messageLine();
  const hardened = h("p", { class: "state", "data-state": "muted" });
  const authState = h("p", { class: "hint" });
  const pairingLine = messageLine();
  const pairing = h("div", { class: "pairing", id: "pairing" });
  const checkLine = messageLine();
  const check = h("div", { class: "self-check" });
  let poll = null;

  async function loadDevice() {
    const [name, platform] = await Promise.all([call("device_display_name_command"), call("device_platform_command")]);
    let key = null;
    try {
      key = await call("device_key_public_command");
    } catch (error) {
      deviceLine.error(error);
    }
    clear(
      device,
      h("dt", {}, "This computer"),
      h("dd", {}, name),
      h("dt", {}, "Kind"),
      h("dd", {}, words(platform)),
      h("dt", {}, "Device key"),
      h("dd", { class: "mono" }, key ? shorten(key, 32) : "None yet"),
    );
  }

  async function loadRecovery() {
    const exists = await call("security_recovery_key_exists");
    recovery.textContent = exists ? "A recovery key is kept on this computer" : "No recovery key yet";
    recovery.dataset.state = exists ? "good" : "muted";
  }

  async function loadHardened() {
    const [exists, available] = await Promise.all([call("security_hardened_recovery_key_exists"), call("security_check_auth_available")]);
    hardened.textContent = exists ? "A protected recovery key is kept on this computer" : "No protected recovery key yet";
    hardened.dataset.state = exists ? "good" : "muted";
    authState.textContent = available?.available
      ? "This computer can ask for your password before the protected key is used."
      : `Local authentication is not available${available?.reason ? `: ${available.reason}` : "."}`;
  }

  function stopPolling() {
    if (poll) {
      clearInterval(poll);
      poll = null;
    }
  }

  function showChallenge(challenge) {
    stopPolling();
    const remaining = h("span", {});
    const status = h("span", { class: "pairing-status" }, "Waiting for the web app…");
    const tick = () => {
      const left = Math.max(0, Math.round((challenge.expiresAtEpochMs - Date.now()) / 1000));
      remaining.textContent = `Expires in ${Math.floor(left / 60)}:${String(left % 60).padStart(2, "0")}`;
    };
    clear(
      pairing,
      h("p", {}, "Enter this code in the Brindlecove web app, or scan the picture with your phone."),
      h("p", { class: "pairing-code", "aria-label": "Pairing code" }, challenge.code),
      qrImage(challenge.qrPayload),
      h("p", { class: "hint" }, remaining, " · ", status),
      actionButton("Cancel", "Cancelling…", () => call("web_login_cancel_challenge", { challengeId: challenge.challengeId }), pairingLine, {
        done: () => {
          stopPolling();
          clear(pairing, h("p", { class: "hint" }, "Pairing cancelled."));
        },
      }),
    );
    tick();
    poll = setInterval(async () => {
      tick();
      try {
        const now = await call("web_login_status", { challengeId: challenge.challengeId });
        if (now?.status === "expired" || now?.status === "cancelled") {
          stopPolling();
          status.textContent = now.status === "expired" ? "The code expired." : "Pairing cancelled.";
        }
      } catch (error) {
        stopPolling();
        status.textContent = errorText(error);
      }
    }, 2000);
  }

  append(
    root,
    h("h2", {}, "Security"),
    h(
      "section",
      { class: "view" },
      h("h3", {}, "This computer"),
      device,
      h(
        "div",
        { class: "actions" },
        actionButton("Test the device key", "Signing…", () => call("device_key_sign_command", { challengeBase64: randomBase64() }), deviceLine, {
          done: () => deviceLine.ok("The device key signs correctly."),
        }),
        confirmButton("Forget the device key", "Click again to forget", "Forgetting…", () => call("device_key_forget_command"), deviceLine, {
          done: async () => {
            deviceLine.ok("The device key was removed.");
            await loadDevice();
          },
        }),
      ),
      deviceLine.node,
    ),
    keySection({
      title: "Recovery key",
      state: recovery,
      line: recoveryLine,
      create: () => call("security_recovery_get_or_create_key"),
      sign: () => call("security_recovery_sign", { messageBase64: randomBase64() }),
      remove: () => call("security_recovery_delete_key"),
      reload: loadRecovery,
      signed: "The recovery key signs correctly.",
    }),
    keySection({
      title: "Protected recovery key",
      state: hardened,
      line: hardenedLine,
      create: () => call("security_hardened_recovery_get_or_create_key"),
      sign: () => call("security_hardened_recovery_sign", { messageBase64: randomBase64() }),
      remove: () => call("security_hardened_recovery_delete_key"),
      reload: loadHardened,
      signed: "The protected key signs correctly.",
      extra: [
        authState,
        actionButton(
          "Check it's me",
          "Waiting for you…",
          () => call("security_request_authentication", { reason: "Confirm it's you to use Brindlecove's protected key" }),
          hardenedLine,
          { done: () => hardenedLine.ok("Confirmed.") },
        ),
      ],
    }),
    h(
      "section",
      { class: "view" },
      h("h3", {}, "Sign in to the web app with this computer"),
      actionButton("Show a pairing code", "Creating…", () => call("web_login_create_challenge"), pairingLine, { kind: "primary", done: showChallenge }),
      pairingLine.node,
      pairing,
    ),
    h(
      "section",
      { class: "view" },
      h("h3", {}, "Check this computer"),
      actionButton("Run the check", "Checking…", () => call("platform_self_check"), checkLine, {
        done: (dto) =>
          clear(
            check,
            h(
              "dl",
              { class: "facts" },
              h("dt", {}, "System"),
              h("dd", {}, dto?.os ?? ""),
              h("dt", {}, "Password or fingerprint prompt"),
              h(
                "dd",
                {},
                dto?.biometricsAvailable
                  ? `Available${dto.biometricsKind ? ` (${dto.biometricsKind})` : ""}`
                  : `Not available${dto?.biometricsReason ? `: ${dto.biometricsReason}` : ""}`,
              ),
              h("dt", {}, "Keyring"),
              h("dd", {}, dto?.secureStore?.passed ? "Works" : `Does not work${dto?.secureStore?.error ? `: ${dto.secureStore.error}` : ""}`),
            ),
          ),
      }),
      checkLine.node,
      check,
    ),
  );
  loadDevice().catch((error) => deviceLine.error(error));
  loadRecovery().catch((error) => recoveryLine.error(error));
  loadHardened().catch((error) => hardenedLine.error(error));
}

// One recovery key: its state, create or show it, test a signature, delete it.
function keySection({ title, state, line, create, sign, remove, reload, signed, extra = [] }) {
  const showKey = (dto) =>
    state.replaceChildren(
      h("span", {}, dto?.protectionDescription ?? "Key ready"),
      h("br"),
      h("span", { class: "mono" }, shorten(dto?.publicKeyBase64, 48)),
    );
  return h(
    "section",
    { class: "view" },
    h("h3", {}, title),
    state,
    h(
      "div",
      { class: "actions" },
      extra,
      actionButton("Create or show", "Working…", create, line, {
        done: async (dto) => {
          await reload();
          showKey(dto);
        },
      }),
      actionButton("Test", "Signing…", sign, line, { done: () => line.ok(signed) }),
      confirmButton("Delete", "Click again to delete", "Deleting…", remove, line, { done: reload }),
    ),
    line.node,
  );
}

// The pairing payload drawn as a QR code: one SVG path of dark modules.
function qrImage(payload) {
  if (typeof payload !== "string" || payload === "" || typeof qrcode !== "function") {
    return null;
  }
  let code;
  try {
    code = qrcode(0, "M");
    code.addData(payload);
    code.make();
  } catch {
    return null;
  }
  const size = code.getModuleCount();
  const margin = 4;
  let path = "";
  for (let row = 0; row < size; row += 1) {
    for (let col = 0; col < size; col += 1) {
      if (code.isDark(row, col)) {
        path += `M${col + margin} ${row + margin}h1v1h-1z`;
      }
    }
  }
  const total = size + margin * 2;
  return svg(
    "svg",
    { class: "qr", viewBox: `0 0 ${total} ${total}`, role: "img", "aria-label": "Pairing QR code", "shape-rendering": "crispEdges" },
    svg("rect", { x: 0, y: 0, width: total, height: total, fill: "#fff" }),
    svg("path", { d: path, fill: "#000" }),
  );
}

// ---------------------------------------------------------------------------------------------
// Diagnostics

function diagnosticsView(root) {
  const line = messageLine();
  const report = h("div", { class: "report", id: "diagnostics" });
  let lastReport = null;

  async function exportReport() {
    lastReport = await call("connector_diagnostics");
    clear(report, renderDiagnostics(lastReport));
    return lastReport;
  }

  append(
    root,
    h("h2", {}, "Diagnostics"),
    h("p", { class: "hint" }, "A report of this computer's accounts and recent problems, without any sign-in secrets."),
    h(
      "div",
      { class: "actions" },
      actionButton("Show report", "Reading…", exportReport, line),
      actionButton(
        "Save report…",
        "Saving…",
        async () => {
          const contents = JSON.stringify(await exportReport(), null, 2);
          const path = await call("plugin:dialog|save", {
            options: {
              title: "Save diagnostics report",
              defaultPath: "brindlecove-diagnostics.txt",
              filters: [{ name: "Report", extensions: ["txt", "log"] }],
            },
          });
          if (typeof path !== "string") {
            return null;
          }
          await call("diagnostics_save_report", { path, contents });
          return path;
        },
        line,
        { done: (path) => path && line.ok(`Saved to ${path}.`) },
      ),
    ),
    line.node,
    report,
    h(
      "section",
      { class: "view danger-zone" },
      h("h3", {}, "Remove all account data from this computer"),
      h("p", { class: "hint" }, "Disconnects every account and deletes what Brindlecove read. Your accounts themselves stay as they are."),
      confirmButton(
        "Remove everything",
        "Click again to remove everything",
        "Removing…",
        () => call("local_account_data_clear", { identityIds: knownIdentities() }),
        line,
        {
          done: (failures) => {
            if (Array.isArray(failures) && failures.length > 0) {
              line.error(failures.map((f) => `${words(f.connectorId ?? "")}: ${f.error ?? ""}`).join(" · "));
            } else {
              line.ok("Everything was removed from this computer.");
            }
            for (const card of cards.values()) {
              card.refresh({ snapshot: null });
            }
          },
        },
      ),
    ),
  );
}

function renderDiagnostics(d) {
  return h(
    "div",
    {},
    h(
      "dl",
      { class: "facts" },
      h("dt", {}, "Version"),
      h("dd", {}, d?.appVersion ?? ""),
      h("dt", {}, "Computer"),
      h("dd", {}, d?.deviceLabel ?? ""),
      h("dt", {}, "Log folder"),
      h("dd", { class: "mono" }, d?.logDir ?? "none"),
    ),
    h("h3", {}, "Accounts"),
    h(
      "table",
      { class: "table" },
      h("thead", {}, h("tr", {}, h("th", { scope: "col" }, "Account"), h("th", { scope: "col" }, "State"))),
      h(
        "tbody",
        {},
        (d?.connectors ?? []).map((c) =>
          h(
            "tr",
            {},
            h("td", {}, c.manifest?.displayName ?? c.manifest?.id ?? ""),
            h("td", {}, plainState(c.health?.connectionState, c.health).text),
          ),
        ),
      ),
    ),
    h("h3", {}, "Recent problems"),
    (d?.recentErrors ?? []).length === 0
      ? h("p", { class: "empty" }, "No recent problems.")
      : h(
          "ul",
          { class: "errors", id: "recent-errors" },
          [...d.recentErrors].reverse().map((e) =>
            h(
              "li",
              { class: e.level === "ERROR" ? "error" : "warning" },
              h("time", {}, formatDate(e.timestamp, true) ?? ""),
              " ",
              e.connectorId ? h("strong", {}, `${words(e.connectorId)}: `) : null,
              e.message ?? "",
            ),
          ),
        ),
  );
}

// ---------------------------------------------------------------------------------------------
// Events from the native side

function listenToEvents() {
  bridge.listen("connector-local-token-refresh", (provider) => {
    const card = cards.get(String(provider));
    const name = card?.card.getAttribute("aria-label") ?? words(String(provider ?? "An account"));
    notice(`${name} renewed its sign-in.`);
    card?.refresh();
  });
  bridge.listen("security://system-resumed", () => {
    notice("Welcome back. Checking your accounts…");
    for (const card of cards.values()) {
      card.refresh();
    }
  });
}

// ---------------------------------------------------------------------------------------------
// The window

const TABS = [
  ["accounts", "Accounts", accountsView],
  ["publish", "Publish", publishingView],
  ["cloud", "Brindlecove Cloud", cloudView],
  ["security", "Security", securityView],
  ["diagnostics", "Diagnostics", diagnosticsView],
];

let showTab = () => {};

function main() {
  const root = document.getElementById("root");
  const nav = h("nav", { class: "tabs", role: "tablist", "aria-label": "Sections" });
  const panels = h("main", { class: "panels" });
  const buttons = [];
  const built = new Set();
  const cloudBadge = h("button", { type: "button", class: "cloud-badge link", id: "cloud-badge", onclick: () => select("cloud") });

  // A section is built the first time it is shown, so its reads wait until they are wanted.
  function build(id) {
    if (built.has(id)) {
      return;
    }
    built.add(id);
    const [, , make] = TABS.find(([name]) => name === id);
    const panel = document.getElementById(`panel-${id}`);
    Promise.resolve()
      .then(() => make(panel))
      .catch((error) => append(panel, h("p", { class: "message error" }, errorText(error))));
  }

  function select(id) {
    build(id);
    for (const tab of buttons) {
      const chosen = tab.dataset.tab === id;
      tab.setAttribute("aria-selected", String(chosen));
      tab.tabIndex = chosen ? 0 : -1;
      document.getElementById(`panel-${tab.dataset.tab}`).hidden = !chosen;
    }
  }
  showTab = select;

  for (const [id, label] of TABS) {
    const panel = h("section", { class: "panel", id: `panel-${id}`, role: "tabpanel", "aria-labelledby": `tab-${id}`, hidden: true });
    const tab = h("button", { type: "button", role: "tab", id: `tab-${id}`, "aria-controls": `panel-${id}`, "data-tab": id }, label);
    tab.addEventListener("click", () => select(id));
    tab.addEventListener("keydown", (event) => {
      const index = TABS.findIndex(([name]) => name === id);
      const step = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[event.key] ?? 0;
      if (step !== 0) {
        event.preventDefault();
        const next = TABS[(index + step + TABS.length) % TABS.length][0];
        select(next);
        document.getElementById(`tab-${next}`).focus();
      }
    });
    buttons.push(tab);
    append(nav, tab);
    append(panels, panel);
  }
  append(
    root,
    h("header", { class: "top" }, h("img", { src: ICON, alt: "", width: "32", height: "32" }), h("h1", {}, "Brindlecove"), nav, cloudBadge),
    notices,
    panels,
  );
  select("accounts");
  listenToEvents();
  refreshCloudBadge();
}

// The top bar says whether a Brindlecove Cloud session is stored.
async function refreshCloudBadge() {
  const badge = document.getElementById("cloud-badge");
  try {
    const available = await call("oauth_broker_available");
    badge.textContent = available ? "Brindlecove Cloud: signed in" : "Sign in to Brindlecove Cloud";
    badge.dataset.state = available ? "good" : "muted";
  } catch {
    badge.textContent = "";
  }
}

main();
