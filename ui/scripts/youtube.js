// YouTube's own views: lists with "load more", and Creator Analytics as small charts.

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
  // A group named by its title, so that each list's "Show" says which list it shows.
  const heading = h("h4", { id: uniqueId("list") }, title);
  return h(
    "section",
    { class: "view", "data-view": command, role: "group", "aria-labelledby": heading.id },
    h("div", { class: "view-head" }, heading, open),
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
        svg("title", {}, `${p.label}: ${numberFormat.format(p.value)} ${p.value === 1 ? "view" : "views"}`),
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
