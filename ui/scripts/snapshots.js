// Each provider's cached snapshot as people read it: who, with which picture and counts, and
// lists of recent items.

// Each count's label, for one and for any other number ("following" is both).
const COUNT_LABELS = {
  subscriberCount: ["subscriber", "subscribers"],
  videoCount: ["video", "videos"],
  viewCount: ["view", "views"],
  followersCount: ["follower", "followers"],
  followerCount: ["follower", "followers"],
  followsCount: ["following", "following"],
  followingCount: ["following", "following"],
  fanCount: ["like", "likes"],
  mediaCount: ["post", "posts"],
  likesCount: ["like", "likes"],
  likeCount: ["like", "likes"],
  commentCount: ["comment", "comments"],
  commentsCount: ["comment", "comments"],
  reactionsCount: ["reaction", "reactions"],
  sharesCount: ["share", "shares"],
  shareCount: ["share", "shares"],
  retweetCount: ["repost", "reposts"],
  replyCount: ["reply", "replies"],
  quoteCount: ["quote", "quotes"],
  tweetCount: ["post", "posts"],
  listedCount: ["list", "lists"],
  tracksTotal: ["track", "tracks"],
  itemCount: ["video", "videos"],
};

function counts(object, keys) {
  const list = [];
  for (const key of keys ?? Object.keys(object ?? {})) {
    const value = formatCount(object?.[key]);
    if (value !== null && (keys || /Count$|Total$/.test(key))) {
      const [one, other] = COUNT_LABELS[key] ?? Array(2).fill(words(key.replace(/Count$/, "")).toLowerCase());
      list.push({ label: toNumber(object[key]) === 1 ? one : other, value });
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
