// Page side of the notification trace (placeholder until the recorder lands).
(function () {
  if (window.top !== window || window.__quillmereProbe) return;
  window.__quillmereProbe = true;
})();
