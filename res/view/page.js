// The launcher page's script. The launcher calls postEvent(name, data) for
// each event; the page calls the launcher's functions launch() and restart().
(function () {
  "use strict";
  const $ = (id) => document.getElementById(id);

  function bytes(count) {
    const units = ["B", "KB", "MB", "GB", "TB"];
    let value = count, unit = 0;
    while (value >= 1024 && unit < units.length - 1) { value /= 1024; unit++; }
    return (unit === 0 ? value : value.toFixed(1)) + " " + units[unit];
  }

  function setStatus(text) { $("status").textContent = text; }

  // The update notes (log.htm beside this page) are shown when the launcher
  // has written them; they run no script.
  function showNotes() {
    const request = new XMLHttpRequest();
    request.onload = () => {
      if (!request.responseText) return;
      // A fresh frame each time: a frame's navigation would add to the
      // window's history, and a window with history may not close itself.
      const frame = document.createElement("iframe");
      frame.id = "notes-frame";
      frame.setAttribute("sandbox", "");
      frame.title = "更新说明";
      frame.src = "log.htm?" + Date.now();
      $("notes-frame").replaceWith(frame);
      $("notes").hidden = false;
    };
    request.open("GET", "log.htm");
    try { request.send(); } catch (e) { /* not there yet */ }
  }

  // A demo run without a player (scripts/demo where there is no display)
  // puts demo.json beside this page: {"playAfterMs": N}. The page then
  // presses its own play button N ms after "play" and closes the window.
  let demo = null, playable = false;
  function autoplay() {
    if (!demo || !playable) return;
    setTimeout(() => {
      $("play").click();
      setTimeout(() => window.close(), 1000);
    }, demo.playAfterMs);
  }
  function loadDemo() {
    const request = new XMLHttpRequest();
    request.onload = () => {
      try { demo = JSON.parse(request.responseText); } catch (e) { return; }
      autoplay();
    };
    request.open("GET", "demo.json");
    try { request.send(); } catch (e) { /* an ordinary installation */ }
  }

  const handlers = {
    "local-version": (data) => { $("local-version").textContent = data.localVersion; },
    "ready": (data) => {
      $("remote-version").textContent = data.remoteVersion;
      $("total").textContent = bytes(data.totalBytes);
      $("done").textContent = bytes(0);
      $("progress").classList.add("shown");
      setStatus("正在更新…");
      showNotes();
    },
    // Bytes so far and in all, and the rate in bytes per second.
    "download": (data) => {
      $("bar").style.width = Math.min(100, (100 * data.downloadBytes) / data.totalBytes) + "%";
      $("done").textContent = bytes(data.downloadBytes);
      $("total").textContent = bytes(data.totalBytes);
      $("speed").textContent = bytes(data.speed) + "/s";
    },
    "play": (data) => {
      $("local-version").textContent = data.localVersion;
      $("remote-version").textContent = data.remoteVersion;
      $("bar").style.width = "100%";
      $("done").textContent = $("total").textContent;
      $("speed").textContent = "";
      setStatus("已是最新版本");
      $("play").disabled = false;
      showNotes();
      playable = true;
      autoplay();
    },
    "error-tip": (data) => {
      $("error-title").textContent = data.title;
      $("error-description").textContent = data.description;
      $("error").classList.add("shown");
      setStatus("");
    },
  };

  window.postEvent = function (name, data) {
    const handler = handlers[name];
    if (handler) handler(data);
  };

  document.addEventListener("DOMContentLoaded", () => {
    $("play").addEventListener("click", () => { if (typeof launch === "function") launch(); });
    $("restart").addEventListener("click", () => { if (typeof restart === "function") restart(); });
    showNotes();
    loadDemo();
  });
})();
