// While its window is hidden a page marks its root with "data-tersembunyi",
// and the style sheet holds every animation still (kontrol.css): a running
// animation in a hidden page keeps waking the web process for frames no one
// sees. Shown again, the animations go on where they stood.
export function followVisibility(doc: Document = document): () => void {
  const root = doc.documentElement;
  const apply = () => root.toggleAttribute('data-tersembunyi', doc.hidden);
  apply();
  doc.addEventListener('visibilitychange', apply);
  return () => doc.removeEventListener('visibilitychange', apply);
}
