// Facebook's own views: the Page switcher, posts with their comments and the Messenger inbox,
// and the comments on the Facebook profile's posts.

// `signedIn`: whether a sign-in is stored; without one only what is cached is offered.
function facebookViews(area, { card, signedIn = true }) {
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
      renderSnapshot("facebook", page, { action: (item) => commentsControl(page.pageId, item.post, { signedIn }) }),
      signedIn
        ? h(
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
      )
        : null,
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

// A post's comments: the cached thread first, then fetched on request while a sign-in is
// stored; without one, only the cached thread.
function commentsControl(pageId, post, { personal = false, signedIn = true } = {}) {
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
    if (!signedIn) {
      clear(thread, h("p", { class: "empty" }, "No comments on this post were kept on this computer. Connect to read them."));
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
    signedIn ? actionButton("Read comments again", "Reading…", fresh, line, { done: show }) : null,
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
      state.textContent = shownText(
        `Reconnect Facebook to use Messenger (missing: ${(capability.missing_scopes ?? []).join(", ")}).`,
      );
    } else if (capability?.state === "not_connected") {
      state.textContent = "Connect Facebook to use Messenger.";
    } else {
      state.textContent = identity?.name ? shownText(`Signed in to Facebook as ${identity.name}.`) : "";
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

function facebookPersonalViews(area, { snapshot, signedIn = true }) {
  const posts = snapshot()?.posts ?? [];
  append(
    area,
    h(
      "section",
      { class: "view", "data-view": "facebook-personal-comments" },
      h("h4", {}, "Comments on your posts"),
      renderItems(posts.map(facebookPostItem), { action: (item) => commentsControl(null, item.post, { personal: true, signedIn }) }),
    ),
  );
}
